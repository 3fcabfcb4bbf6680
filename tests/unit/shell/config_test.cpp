#include "shell/config.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(AppConfig, BuiltInText) {
  const shell::AppConfig& c = shell::app_config();
  EXPECT_EQ(c.productName, "Tessaryn");
  EXPECT_EQ(c.dataDirName, "Tessaryn");
  ASSERT_EQ(c.ollamaTiers.size(), 1u);
  EXPECT_EQ(c.ollamaTiers[0].maxRamGb, 0.0);
  const std::string& model = c.ollamaTiers[0].model;
  EXPECT_EQ(model.rfind("hf.co/", 0), 0u) << model;
  EXPECT_EQ(model.substr(model.size() - 7), ":Q4_K_M") << model;
  EXPECT_TRUE(c.extraModels.empty());
  // Indented by two spaces and ending in a line feed.
  auto text = shell::builtin_app_config_text();
  EXPECT_EQ(text.substr(0, 18), "{\n  \"productName\":");
  EXPECT_EQ(text.back(), '\n');
}

TEST(AppConfig, OneRecordForEveryThread) {
  const shell::AppConfig* seen[4] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { seen[i] = &shell::app_config(); });
  for (auto& t : threads) t.join();
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
}

const char* kTier = R"([{"maxRamGb": 8, "model": "m"}])";

std::string config_with(const std::string& fields) {
  return R"({"productName": "P", "dataDirName": "D", )" + fields + "}";
}

TEST(AppConfig, AcceptedTexts) {
  struct Case {
    std::string text;
    std::vector<double> bounds;
    std::vector<std::string> extra;
  } cases[] = {
      {config_with(std::string(R"("ollamaTiers": )") + kTier), {8}, {}},
      {config_with(R"("ollamaTiers": [], "extraModels": ["a", "b"])"), {}, {"a", "b"}},
      {config_with(R"("ollamaTiers": [[16, "a"], [15.5, "b"], [-1, "c"], [1e1, "d"]])"), {16, 15.5, -1, 10}, {}},
      {config_with(R"("x": {"deep": [1, {"y": null}]}, "ollamaTiers": [[8, "m"]])"), {8}, {}},
      {config_with(R"("ollamaTiers": [{"model": "m", "other": true, "maxRamGb": 8}])"), {8}, {}},
      {R"(["A", "B", []])", {}, {}},
      {R"(["A", "B", [[2, "m"]], ["e"]])", {2}, {"e"}},
      {" \t\r\n" + config_with(R"("ollamaTiers": [])") + "\r\n \t", {}, {}},
      {config_with(R"("productN\u0061me2": 1, "ollamaTiers": [])"), {}, {}},
  };
  for (const auto& c : cases) {
    auto parsed = shell::parse_app_config(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    std::vector<double> bounds;
    for (auto& t : parsed->ollamaTiers) bounds.push_back(t.maxRamGb);
    EXPECT_EQ(bounds, c.bounds) << c.text;
    EXPECT_EQ(parsed->extraModels, c.extra) << c.text;
  }
  auto arr = shell::parse_app_config(R"(["A", "B", [[8, "m"]]])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->productName, "A");
  EXPECT_EQ(arr->dataDirName, "B");
  EXPECT_EQ(arr->ollamaTiers[0].model, "m");
}

TEST(AppConfig, RefusedTexts) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {config_with(R"("ollamaTiers": [], "extraModels": null)"),
       "invalid type: null, expected a sequence at line 1 column 79"},
      {R"({"productName": "P", "dataDirName": "D", "dataDirName": "E", "ollamaTiers": []})",
       "duplicate field `dataDirName` at line 1 column 54"},
      {R"({"productName": "P", "dataDirName": "D"})", "missing field `ollamaTiers` at line 1 column 40"},
      {config_with(R"("ollamaTiers": [{"maxRamGb": "16", "model": "m"}])"),
       "invalid type: string \"16\", expected f64 at line 1 column 74"},
      {config_with(R"("ollamaTiers": [{"maxRamGb": null, "model": "m"}])"),
       "invalid type: null, expected f64 at line 1 column 74"},
      {config_with(R"("ollamaTiers": [{"model": "m"}])"), "missing field `maxRamGb` at line 1 column 71"},
      {config_with(R"("ollamaTiers": [[8]])"), "invalid length 1, expected struct Tier with 2 elements at line 1 column 60"},
      {config_with(R"("ollamaTiers": [[8, "m", 1]])"),
       "invalid length 3, expected struct Tier with 2 elements at line 1 column 68"},
      {R"(["A", "B"])", "invalid length 2, expected struct AppConfig with 4 elements at line 1 column 10"},
      {R"(["A", "B", [], [], 5])", "invalid length 5, expected struct AppConfig with 4 elements at line 1 column 21"},
      {R"("text")", "invalid type: string \"text\", expected struct AppConfig at line 1 column 6"},
      {config_with(R"("ollamaTiers": [])") + " x", "trailing characters at line 1 column 61"},
      {config_with(R"("ollamaTiers": [])") + "\n}", "trailing characters at line 2 column 1"},
      {config_with(R"("ollamaTiers": 3)"), "invalid type: integer `3`, expected a sequence at line 1 column 57"},
      {config_with(R"("ollamaTiers": [], "productName": 1)"),
       "duplicate field `productName` at line 1 column 73"},
  };
  for (const auto& c : cases) {
    auto parsed = shell::parse_app_config(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

TEST(AppConfig, SyntaxErrorsNameTheirPlace) {
  auto parsed = shell::parse_app_config("{\n  \"productName\": tru\n}");
  ASSERT_FALSE(parsed);
  EXPECT_NE(parsed.error().find("at line 2 column"), std::string::npos) << parsed.error();
  auto empty = shell::parse_app_config("  ");
  ASSERT_FALSE(empty);
  EXPECT_NE(empty.error().find("at line 1 column"), std::string::npos) << empty.error();
}

}  // namespace
