/*
 * Checks engine::read_pull_line, which turns one line of a model pull's JSON stream into a
 * PullStep: Progress with a message, a percent and a success flag, or Error, or Skip. Each table
 * row gives a line and the step it must produce.
 */
#include <gtest/gtest.h>

#include "engine/pull_line.h"

namespace {

using Kind = engine::PullStep::Kind;

TEST(ReadPullLine, Table) {
  struct Case {
    const char* line;
    Kind kind;
    const char* message;
    int percent;
    bool success;
  };
  // A percent needs a total that is a positive integer fitting in 64 bits, plus a completed count;
  // it is completed*100/total rounded down and capped at 100, so 999 of 1000 gives 99 and 1500 of
  // 1000 gives 100. Any other total falls back to the status text with percent -1. An "error" key,
  // even null, wins over a success status; text that is not JSON is skipped, while JSON without a
  // string status keeps an empty status.
  const Case cases[] = {
      {R"({"status":"pulling manifest"})", Kind::Progress, "Preparando el modelo (pulling manifest)...", -1, false},
      {R"({"status":"pulling 1d8cf09f25ec","digest":"sha256:1d","total":1000,"completed":999})", Kind::Progress,
       "Descargando el modelo - 99%", 99, false},
      {R"({"status":"x","total":1000,"completed":1500})", Kind::Progress, "Descargando el modelo - 100%", 100, false},
      {R"({"status":"x","total":1000,"completed":0})", Kind::Progress, "Descargando el modelo - 0%", 0, false},
      // completed is left out while it is 0
      {R"({"status":"pulling abc","total":1000})", Kind::Progress, "Preparando el modelo (pulling abc)...", -1, false},
      {R"({"status":"x","total":0,"completed":0})", Kind::Progress, "Preparando el modelo (x)...", -1, false},
      {R"({"status":"x","total":1.5e9,"completed":10})", Kind::Progress, "Preparando el modelo (x)...", -1, false},
      {R"({"status":"x","total":1000.0,"completed":10})", Kind::Progress, "Preparando el modelo (x)...", -1, false},
      {R"({"status":"x","total":-5,"completed":10})", Kind::Progress, "Preparando el modelo (x)...", -1, false},
      {R"({"status":"x","total":"1000","completed":10})", Kind::Progress, "Preparando el modelo (x)...", -1, false},
      {R"({"status":"x","total":18446744073709551616,"completed":10})", Kind::Progress,
       "Preparando el modelo (x)...", -1, false},
      // Sizes near the top of 64 bits must not overflow the percentage.
      {R"({"status":"x","total":18446744073709551615,"completed":18446744073709551614})", Kind::Progress,
       "Descargando el modelo - 99%", 99, false},
      {R"({"status":"success"})", Kind::Progress, "Preparando el modelo (success)...", -1, true},
      {R"({"status":"Success"})", Kind::Progress, "Preparando el modelo (Success)...", -1, false},
      {R"({"status":7})", Kind::Progress, "Preparando el modelo ()...", -1, false},
      {R"({})", Kind::Progress, "Preparando el modelo ()...", -1, false},
      {"42", Kind::Progress, "Preparando el modelo ()...", -1, false},
      {"[1,2]", Kind::Progress, "Preparando el modelo ()...", -1, false},
      {R"({"error":"pull model manifest: file does not exist"})", Kind::Error, "", -1, false},
      {R"({"status":"success","error":null})", Kind::Error, "", -1, false},
      {"", Kind::Skip, "", -1, false},
      {"   \t", Kind::Skip, "", -1, false},
      {"not json", Kind::Skip, "", -1, false},
      {R"({"status":"pulling)", Kind::Skip, "", -1, false},
  };
  for (const auto& c : cases) {
    const auto step = engine::read_pull_line(c.line);
    EXPECT_EQ(step.kind, c.kind) << c.line;
    // Error and Skip rows have no message, percent or flag to compare.
    if (c.kind != Kind::Progress) continue;
    EXPECT_EQ(step.message, c.message) << c.line;
    EXPECT_EQ(step.percent, c.percent) << c.line;
    EXPECT_EQ(step.success, c.success) << c.line;
  }
}

}  // namespace
