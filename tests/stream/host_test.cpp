// End to end: a real shell script on a real pseudo-terminal asks the test
// host for device attributes, the cursor position and the text-area size,
// and reads the answers in raw mode as any program would.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string runHost(const std::string& script) {
  const std::string command = std::string(VOSTRA_STREAM_TEST_HOST) + " 24 80 -- sh -c '" + script + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::string out;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = pclose(pipe);
  if (status != 0) out += "\nexit status " + std::to_string(status);
  return out;
}

TEST(StreamTestHost, ProgramReadsRepliesFromThePty) {
  // DA1 (12 bytes), CPR after CUP 5;10 (7 bytes), CSI 18 t (10 bytes).
  const std::string out = runHost(
      "stty raw -echo; printf \"\\033[c\\033[5;10H\\033[6n\\033[18t\"; "
      "r=$(dd bs=1 count=29 2>/dev/null | od -An -tx1 | tr -d \" \\n\"); stty sane; echo; echo \"got $r\"");
  const std::string want = "got 1b5b3f36323b32323b353263" "1b5b353b313052" "1b5b383b32343b383074";
  EXPECT_NE(out.find(want), std::string::npos) << out;
}

TEST(StreamTestHost, ProgramReadsKittyGraphicsReplies) {
  // A transmission, then a display that moves the cursor 2 columns on:
  // "\e_Gi=31;OK\e\\" twice (12 bytes each) and the CPR (6 bytes).
  const std::string st = "\\033\\\\\\\\";
  const std::string out = runHost("stty raw -echo; printf \"\\033_Ga=t,i=31,s=1,v=1,f=24;AAAA" + st +
                                  "\\033_Ga=p,i=31,c=2,r=1" + st + "\\033[6n\"; " +
                                  "r=$(dd bs=1 count=30 2>/dev/null | od -An -tx1 | tr -d \" \\n\"); stty sane; "
                                  "echo; echo \"got $r\"");
  const std::string reply = "1b5f47693d33313b4f4b1b5c";
  EXPECT_NE(out.find("got " + reply + reply + "1b5b313b3352"), std::string::npos) << out;
}

TEST(StreamTestHost, ExitsWithTheCommand) {
  const std::string out = runHost("exit 3");
  EXPECT_NE(out.find("exit status " + std::to_string(3 << 8)), std::string::npos) << out;
}

}  // namespace
