// igtimer and format_duration: the three forms of a duration, the two log lines of a timed
// command and the task's running totals.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "diag/duration.h"
#include "support/test_host.h"
#include "vyrimgu/vector.h"

TEST(FormatDuration, SecondsMinutesHours) {
  test_host th;
  const struct {
    int32_t ms;
    const char* text;
  } cases[] = {
      {0, " 0.000 seconds"},         {500, " 0.500 seconds"},
      {59999, "59.999 seconds"},     {60000, "1:0.000 "},
      {61500, "1:1.500 "},           {3599999, "59:59.999"},
      {3600000, "1:00:0.000 "},      {3723004, "1:02:3.004 "},
      {36000000, "10:00:0.000 "},
  };
  for (const auto& c : cases) {
    char buf[DURATION_TEXT_SIZE];
    memset(buf, 'x', sizeof buf);
    EXPECT_STREQ(format_duration(c.ms, buf), c.text) << c.ms;
  }
}

TEST(Igtimer, LogsRealAndCpuTimeSinceTheStartAndAddsThemUp) {
  test_host th;
  th.task.cpu_total = 10;
  th.task.real_total = 20;
  th.cpu_ms = 100;
  th.real_ms = 1000;
  igtimer(&th.task, nullptr);
  EXPECT_TRUE(th.log.empty());
  EXPECT_EQ(th.task.time_snapshot[0], 100);
  EXPECT_EQ(th.task.time_snapshot[1], 1000);

  th.cpu_ms = 350;
  th.real_ms = 3500;
  igtimer(&th.task, "ROTATE");
  char head[128];
  snprintf(head, sizeof head, "NOTE: The ROTATE VYRZIMG %p command used:",
           static_cast<void*>(&th.task));
  // The head is "0x%p": the host renders the pointer after the 0x.
  std::string expect_head = head;
  expect_head.insert(expect_head.find("VYRZIMG ") + 8, "0x");
  EXPECT_EQ(th.log, (std::vector<std::string>{expect_head, "  Real time     :  2.500 seconds",
                                              "  CPU time      :  0.250 seconds"}));
  EXPECT_EQ(th.task.real_total, 20 + 2500);
  EXPECT_EQ(th.task.cpu_total, 10 + 250);

  // A second labelled call measures from the same start.
  th.log.clear();
  th.cpu_ms = 450;
  th.real_ms = 64000;
  igtimer(&th.task, "ROTATE");
  ASSERT_EQ(th.log.size(), 3u);
  EXPECT_EQ(th.log[1], "  Real time     : 1:3.000 ");
  EXPECT_EQ(th.log[2], "  CPU time      :  0.350 seconds");
  EXPECT_EQ(th.task.real_total, 20 + 2500 + 63000);
  EXPECT_EQ(th.task.cpu_total, 10 + 250 + 350);
  EXPECT_EQ(th.task.time_snapshot[1], 1000);
}
