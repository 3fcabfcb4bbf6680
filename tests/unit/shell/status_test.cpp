#include "shell/status.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <thread>

#include "fakes/test_app.h"
#include "shell/app_state.h"
#include "shell/log.h"

namespace {

TEST(StatusJson, InitialRecordIsTheExactLine) {
  EXPECT_EQ(shell::status_to_json(shell::initial_status()),
            R"({"phase":"starting","message":"Iniciando servicios...","percent":-1,"backendUrl":null,)"
            R"("canContinue":false,"ollamaDone":false})");
}

TEST(StatusJson, MessageEscapes) {
  struct Case {
    std::string message;
    std::string written;
  } cases[] = {
      {"a\"b", R"(a\"b)"},
      {"a\\b", R"(a\\b)"},
      {"line\nbreak", R"(line\nbreak)"},
      {"tab\there", R"(tab\there)"},
      {"\b\f\r", R"(\b\f\r)"},
      {std::string("nul\0x", 5), R"(nul\u0000x)"},
      {"\x1f", R"(\u001f)"},
      {"descarga ó á", "descarga ó á"},
      {"a/b", "a/b"},
      {"\x7f", "\x7f"},
  };
  for (const auto& c : cases) {
    shell::AppStatus s = shell::initial_status();
    s.message = c.message;
    std::string json = shell::status_to_json(s);
    EXPECT_NE(json.find("\"message\":\"" + c.written + "\","), std::string::npos) << json;
    // Whatever is escaped, a JSON reader gets the message back unchanged.
    EXPECT_EQ(nlohmann::json::parse(json)["message"], c.message);
  }
}

TEST(StatusJson, OptionalFields) {
  shell::AppStatus s = shell::initial_status();
  s.percent = 100;
  s.backendUrl = "http://127.0.0.1:7860/";
  s.canContinue = true;
  s.backendError = "";
  EXPECT_EQ(shell::status_to_json(s),
            R"({"phase":"starting","message":"Iniciando servicios...","percent":100,)"
            R"("backendUrl":"http://127.0.0.1:7860/","canContinue":true,"ollamaDone":false,"backendError":""})");
  s.backendError.reset();
  EXPECT_EQ(shell::status_to_json(s).find("backendError"), std::string::npos);
}

TEST(UpdateStatus, WithoutDataFolderStillChangesAndEmits) {
  fake::TestApp t;
  shell::update_status(t.app, [](shell::AppStatus& s) {
    s.phase = "ollama";
    s.percent = 5;
  });
  EXPECT_EQ(t.state.app_status.value.status.phase, "ollama");
  auto events = fake::events(t.host);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "status");
  EXPECT_EQ(nlohmann::json::parse(events[0].second)["percent"], 5);
  EXPECT_FALSE(std::filesystem::exists(t.data_dir + "/desktop_status.json"));
}

TEST(UpdateStatus, WritesFileThenEventWithTheSameCopy) {
  fake::TestApp t;
  std::filesystem::create_directories(t.data_dir);
  shell::update_status(t.app, [](shell::AppStatus& s) { s.message = "Descargando el modelo - 7%"; });
  auto events = fake::events(t.host);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(t.read_file(t.data_dir + "/desktop_status.json"), events[0].second);
  // No temporary file is left beside it.
  size_t entries = 0;
  for (auto& e : std::filesystem::directory_iterator(t.data_dir)) entries += (void(e), 1);
  EXPECT_EQ(entries, 1u);
}

// A pull repeats the same record for thousands of lines: only the lines that
// change it reach the file and the pages, and each of those does.
TEST(UpdateStatus, AnUpdateThatChangesNothingPublishesNothing) {
  fake::TestApp t;
  std::filesystem::create_directories(t.data_dir);
  const std::string file = t.data_dir + "/desktop_status.json";
  auto set = [](std::string message, int percent) {
    return [message, percent](shell::AppStatus& s) {
      s.phase = "downloading";
      s.message = message;
      s.percent = percent;
    };
  };
  shell::update_status(t.app, set("Descargando el modelo - 7%", 7));
  std::filesystem::remove(file);
  shell::update_status(t.app, set("Descargando el modelo - 7%", 7));
  shell::update_status(t.app, [](shell::AppStatus&) {});
  EXPECT_EQ(fake::events(t.host).size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(file));
  // Any field counts, the optional ones too.
  shell::update_status(t.app, [](shell::AppStatus& s) { s.backendError = ""; });
  shell::update_status(t.app, set("Descargando el modelo - 8%", 8));
  shell::update_status(t.app, [](shell::AppStatus& s) { s.backendError.reset(); });
  auto events = fake::events(t.host);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(nlohmann::json::parse(events[1].second)["backendError"], "");
  EXPECT_EQ(nlohmann::json::parse(events[2].second)["percent"], 8);
  EXPECT_EQ(t.read_file(file), events[3].second);
}

// A write that failed (here a folder stands where the file goes, as a
// locked file would) is made good by the next update, even one that changes
// nothing; once the file is right, such updates publish nothing again.
TEST(UpdateStatus, AFailedWriteIsRepairedByTheNextUpdate) {
  fake::TestApp t;
  const std::string file = t.data_dir + "/desktop_status.json";
  std::filesystem::create_directories(file);
  shell::update_status(t.app, [](shell::AppStatus& s) { s.message = "Iniciando el motor local..."; });
  ASSERT_TRUE(std::filesystem::is_directory(file));
  std::filesystem::remove(file);

  shell::update_status(t.app, [](shell::AppStatus&) {});
  const std::string expected = shell::status_to_json(t.state.app_status.value.status);
  EXPECT_EQ(t.read_file(file), expected);
  shell::update_status(t.app, [](shell::AppStatus&) {});
  auto events = fake::events(t.host);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].second, expected);
}

TEST(UpdateStatus, ConcurrentUpdatesLoseNothingAndTheFileHoldsTheNewest) {
  fake::TestApp t;
  std::filesystem::create_directories(t.data_dir);
  constexpr int kThreads = 8, kEach = 200;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < kEach; ++k) shell::update_status(t.app, [](shell::AppStatus& s) { ++s.percent; });
    });
  }
  for (auto& th : threads) th.join();
  const int final_percent = -1 + kThreads * kEach;
  EXPECT_EQ(t.state.app_status.value.status.percent, final_percent);
  auto file = nlohmann::json::parse(t.read_file(t.data_dir + "/desktop_status.json"));
  EXPECT_EQ(file["percent"], final_percent);
  // Events go out in the order of the changes, never an older one after a newer.
  auto events = fake::events(t.host);
  int last = -2;
  for (auto& [name, payload] : events) {
    int p = nlohmann::json::parse(payload)["percent"];
    EXPECT_GT(p, last);
    last = p;
  }
  EXPECT_EQ(last, final_percent);
}

TEST(WriteStatusFile, FailuresAreIgnored) {
  fake::TestApp t;
  shell::write_status_file(shell::initial_status());  // no data folder yet
  EXPECT_FALSE(std::filesystem::exists(t.data_dir));
  // A folder in the file's place makes the replace fail, as a locked file would.
  std::filesystem::create_directories(t.data_dir + "/desktop_status.json");
  shell::write_status_file(shell::initial_status());
  EXPECT_TRUE(std::filesystem::is_directory(t.data_dir + "/desktop_status.json"));
  size_t entries = 0;
  for (auto& e : std::filesystem::directory_iterator(t.data_dir)) entries += (void(e), 1);
  EXPECT_EQ(entries, 1u) << "the temporary file must not stay behind";
}


// The record's texts leave the launcher masked, by every way they leave it:
// the file, the event and the page's current_status, which all take the
// record's JSON form.
TEST(UpdateStatus, CredentialsReachNeitherTheFileNorThePage) {
  fake::TestApp t;
  std::filesystem::create_directories(t.data_dir);
  shell::update_status(t.app, [](shell::AppStatus& s) {
    s.phase = "warning";
    s.message = "No se pudo: Unsupported proxy scheme for 'socks6://alice:secret@proxy.corp:1080'";
    s.backendError = "http://bob:pw@127.0.0.1:7860/: status code 500";
  });
  auto events = fake::events(t.host);
  ASSERT_EQ(events.size(), 1u);
  const std::string file = t.read_file(t.data_dir + "/desktop_status.json");
  EXPECT_EQ(file, events[0].second);
  const auto json = nlohmann::json::parse(file);
  EXPECT_EQ(json["message"], "No se pudo: Unsupported proxy scheme for 'socks6://user:***@proxy.corp:1080'");
  EXPECT_EQ(json["backendError"], "http://user:***@127.0.0.1:7860/: status code 500");
  EXPECT_EQ(file.find("secret"), std::string::npos);
  EXPECT_EQ(file.find("pw@"), std::string::npos);
}

}  // namespace
