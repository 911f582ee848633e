// The instrument's units, asked only by a run that draws a picture, in the
// picture and the summary; against the simulated oscilloscope.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "svg_check.h"

namespace e2e {
namespace {

// The summary a run on a terminal ends with, without its line end.
std::string summaryOf(const Result& r) {
  // Takes the last message, as notes with the same prefix may come before it. The cut is at the
  // CR, so no line end stays in the result; without a message the result is empty.
  const size_t at = r.err.rfind("wavlift: ");
  if (at == std::string::npos) return "";
  const size_t end = r.err.find('\r', at);
  return r.err.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The sizes are compared first: for a text shorter than its end the unsigned subtraction would
// wrap around, and compare would throw.
bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The plain run comes first because its output is the reference: both drawing runs, paused and
// --sync, must write the same bytes to stdout.
TEST(Units, APictureAsksForThemAndShowsThemAPlainRunSendsWhatItAlwaysDid) {
  TempDir dir;
  Extras terminal;
  terminal.stderrTerminal = true;
  const std::vector<std::string> args = {"--baud", "19200", "1", "ch2", "V(out)", "1", "500"};

  Simulator plain;
  ASSERT_TRUE(plain.start({"--once"}));
  const Result without = wavlift(args, plain.tty(), terminal);
  plain.waitForEnd();
  ASSERT_EQ(without.status, 0) << without.err;
  for (const LogLine& c : plain.commands())
    EXPECT_EQ(c.text.find("unit"), std::string::npos) << c.text;
  // All before " s, " is cut off and not compared. 500 points span 499 steps, so 1.996 ms means 4
  // us a step. The time has its unit without a query; the values stay bare.
  EXPECT_EQ(summaryOf(without).substr(summaryOf(without).find(" s, ")),
            " s, 0 s to 1.996 ms, -2 to 2");

  for (const bool sync : {false, true}) {
    SCOPED_TRACE(sync ? "--sync" : "paused");
    const std::string svg = dir.path() + (sync ? "/sync.svg" : "/paused.svg");
    std::vector<std::string> drawn = {"--plot", svg};
    if (sync) drawn.push_back("--sync");
    drawn.insert(drawn.end(), args.begin(), args.end());
    Simulator sim;
    ASSERT_TRUE(sim.start({"--once"}));
    const Result r = wavlift(drawn, sim.tty(), terminal);
    sim.waitForEnd();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, without.out) << "the same file";

    const std::vector<std::string> sent = texts(sim.commands());
    // Paused, each query is a command of its own with the full prefix. With --sync they go out
    // joined by semicolons and are listed here in parts, so only the first part carries
    // "wfmpre:CH2:".
    const std::vector<std::string> asked =
        sync ? std::vector<std::string>{"wfmpre:CH2:xincr?", "ymult?", "yoff?", "xunit?", "yunit?"}
             : std::vector<std::string>{"wfmpre:CH2:yoff?", "wfmpre:CH2:xunit?",
                                        "wfmpre:CH2:yunit?"};
    // The queries must stand next to each other in this order; another command between them fails
    // the test.
    EXPECT_NE(std::search(sent.begin(), sent.end(), asked.begin(), asked.end()), sent.end());

    const std::string doc = slurp(svg);
    std::string why;
    ASSERT_TRUE(svgcheck::wellFormed(doc, &why)) << why;
    EXPECT_EQ(svgcheck::textOfClass(doc, "xtitle"), "time (s)");
    EXPECT_EQ(svgcheck::textOfClass(doc, "ytitle"), "V(out) (V)");
    EXPECT_EQ(svgcheck::textOfClass(doc, "caption"), "500 points, -2 V to 2 V");
    const auto xticks = svgcheck::elementsOfClass(doc, "xtick");
    // back() is undefined on an empty vector, so the test must stop here.
    ASSERT_FALSE(xticks.empty());
    EXPECT_EQ(xticks.back().text, "2 ms") << "the end of the axis, labelled";
    for (const auto& tick : svgcheck::elementsOfClass(doc, "ytick"))
      EXPECT_EQ(tick.text.back(), 'V') << tick.text;
    EXPECT_TRUE(endsWith(summaryOf(r), " s, 0 s to 1.996 ms, -2 V to 2 V")) << r.err;
  }
}

// A model that knows no unit query: silent after "xunit?", or, with
// --sync, a joined reply without the units' part. The picture shows plain
// numbers, a note says why, and the wait costs one reply timeout in a run
// of several waveforms, not one each.
TEST(Units, AnInstrumentThatDoesNotKnowThemGetsAPictureOfPlainNumbers) {
  TempDir dir;
  for (const bool sync : {false, true}) {
    SCOPED_TRACE(sync ? "--sync" : "paused");
    const std::string svg = dir.path() + (sync ? "/sync.svg" : "/paused.svg");
    // Two waveforms, CH2 from --also and CH1 from the arguments, so that asking again for the
    // second would show.
    std::vector<std::string> args = {"--plot", svg,      "--also", "ch2=V(out)", "--format",
                                     "csv",    "--baud", "19200",  "1",          "ch1",
                                     "V(in)",  "1",      "100"};
    if (sync) args.insert(args.begin(), "--sync");
    Simulator sim;
    ASSERT_TRUE(sim.start({"--once", "--fault", "no-units"}));
    const Result r = wavlift(args, sim.tty());
    sim.waitForEnd();
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole of stderr is compared, so a second note would fail too.
    EXPECT_EQ(r.err, sync ? "wavlift: the reply to "
                            "\"wfmpre:CH1:xincr?;ymult?;yoff?;xunit?;yunit?\" holds no units; the "
                            "instrument does not tell units, so the picture shows plain numbers\n"
                          : "wavlift: no reply to \"wfmpre:CH1:xunit?\"; the instrument does not "
                            "tell units, so the picture shows plain numbers\n");
    // Paused, the limit leaves room for the one timeout; with --sync a reply does come, only
    // shorter.
    EXPECT_LT(r.seconds, sync ? 3.0 : 7.0);
    const std::vector<std::string> sent = texts(sim.commands());
    // With --sync the one joined query counts twice, for "xunit?" and "yunit?". Paused, the
    // silence after "xunit?" ends the asking, so "yunit?" is not sent.
    EXPECT_EQ(
        std::count_if(sent.begin(), sent.end(),
                      [](const std::string& c) { return c.find("unit") != std::string::npos; }),
        sync ? 2 : 1)
        << "asked once in the run";
    const std::string doc = slurp(svg);
    std::string why;
    ASSERT_TRUE(svgcheck::wellFormed(doc, &why)) << why;
    EXPECT_EQ(svgcheck::textOfClass(doc, "xtitle"), "time");
    for (const char* ticks : {"xtick", "ytick"})
      for (const auto& tick : svgcheck::elementsOfClass(doc, ticks))
        EXPECT_EQ(tick.text.find_first_not_of("0123456789.-+e"), std::string::npos)
            << ticks << " " << tick.text;
  }
}

}  // namespace
}  // namespace e2e
