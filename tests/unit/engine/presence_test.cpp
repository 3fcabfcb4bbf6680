/*
 * Checks engine::model_listed, which reads a model-list JSON body and tells whether ref is among
 * the listed models; one table of bodies and expected answers drives a single loop.
 */
#include <gtest/gtest.h>

#include "engine/presence.h"

namespace {

TEST(ModelListed, Table) {
  const std::string ref = "hf.co/acct/Repo-GGUF:Q4_K_M";
  struct Case {
    std::string body;
    bool listed;
  };
  // Only a string "name" inside an object of the "models" array counts: matching is
  // case-sensitive, a shorter tag does not match, and any other shape of body answers false.
  const Case cases[] = {
      {R"({"models":[{"name":"hf.co/acct/Repo-GGUF:Q4_K_M","model":"hf.co/acct/Repo-GGUF:Q4_K_M"}]})", true},
      {R"({"models":[{"name":"other"},{"name":"hf.co/acct/Repo-GGUF:Q4_K_M-extra"}]})", true},
      {R"({"models":[{"name":"hf.co/acct/Repo-GGUF:Q4_K_M:latest"}]})", false},
      {R"({"models":[{"name":"hf.co/acct/repo-gguf:q4_k_m"}]})", false},
      {R"({"models":[{"name":"hf.co/acct/Repo-GGUF:Q4_K"}]})", false},
      {R"({"models":[{"model":"hf.co/acct/Repo-GGUF:Q4_K_M"}]})", false},
      {R"({"models":[{"name":7},{"name":null},"hf.co/acct/Repo-GGUF:Q4_K_M"]})", false},
      {R"({"models":[]})", false},
      {R"({"models":null})", false},
      {R"({"models":{"name":"hf.co/acct/Repo-GGUF:Q4_K_M"}})", false},
      {R"({"tags":[{"name":"hf.co/acct/Repo-GGUF:Q4_K_M"}]})", false},
      {"", false},
      {"<html>not json</html>", false},
      {R"([{"name":"hf.co/acct/Repo-GGUF:Q4_K_M"}])", false},
  };
  for (const auto& c : cases) EXPECT_EQ(engine::model_listed(c.body, ref), c.listed) << c.body;
}

}  // namespace
