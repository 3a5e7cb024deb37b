// The tesk timecode and tesk color commands, run as the built tool.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

// An exit code of -1 means the tool could not be started or did not exit normally; real exit codes
// run from 0 to 255.
struct ToolRun {
    int exitCode = -1;
    std::string output; // standard output and standard error
};

// The tool of this build: bin/tesk beside this test program.
std::string ToolPath() {
    char self[4096];
    // readlink adds no terminating zero, so the text is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    // An empty path is not executable, so the fixture then skips its tests.
    if (length <= 0) return std::string();
    const std::string program(self, static_cast<std::size_t>(length));
    // Keeps everything up to and including the last slash, then adds the name of the tool, so the
    // tests do not depend on the current directory.
    return program.substr(0, program.rfind('/') + 1) + "tesk";
}

// Runs the tool with inArguments (quoted for the shell by the caller).
ToolRun RunTool(const std::string& inArguments) {
    ToolRun run;
    // popen captures standard output alone; the redirection brings the error messages into the
    // same text.
    const std::string command = ToolPath() + " " + inArguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    // The pipe is read to its end before it is closed. Closing it early could stop a tool that is
    // still writing and would lose the rest of its output.
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.output.append(buffer, got);
    const int status = ::pclose(pipe);
    // pclose returns a wait status, not the exit code: an exit with 2 arrives as 512 on Linux. A
    // command ended by a signal has no exit code and keeps -1.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class MediaCommands : public ::testing::Test {
protected:
    // Skipping in SetUp also keeps the test body from running, so a tree without the tool reports
    // skipped tests instead of failures.
    void SetUp() override {
        if (::access(ToolPath().c_str(), X_OK) != 0) GTEST_SKIP() << "the tesk tool is not built in this tree";
    }
};

} // namespace

TEST_F(MediaCommands, TimecodeReadsConformsAndAdds) {
    struct Case {
        const char* arguments;
        int exitCode;
        const char* expected;
    };
    // Frame 1800 at 29.97 lasts 1800 * 1001 / 30000 = 60.06 s, and its drop-frame label is
    // 00:01:00;02 because ;00 and ;01 do not exist in that minute. Conversion with --to keeps the
    // label rather than the duration: without dropping, 00:01:00:02 is 60 * 30 + 2 = 1802. A short
    // value such as 1:00 means seconds and frames, so adding 10 frames at 25 gives 35.
    const Case cases[] = {
        {"timecode 1800 --rate 29.97df", 0, "00:01:00;02 at 29.97df: frame 1800, 60.060000 s\n"},
        {"timecode '00:01:00;02' --rate 29.97df --to 29.97", 0,
         "00:01:00;02 at 29.97df: frame 1800, 60.060000 s\n00:01:00:02 at 29.97: frame 1802, 60.126733 s\n"},
        {"timecode 00:00:00:24 --rate 25 --to 30", 0,
         "00:00:00:24 at 25: frame 24, 0.960000 s\n00:00:00:29 at 30: frame 29, 0.966667 s\n"},
        {"timecode 1:00 --rate 25 --add 00:00:00:10", 0, "00:00:01:10 at 25: frame 35, 1.400000 s\n"},
        {"timecode 1:00 --rate 25 --add -00:00:02:00", 0, "-00:00:01:00 at 25: frame -25, -1.000000 s\n"},
        {"timecode 1.00 --rate 59.94df", 0, "00:00:01;00 at 59.94df: frame 60, 1.001000 s\n"},
    };
    for (const Case& test : cases) {
        const ToolRun run = RunTool(test.arguments);
        EXPECT_EQ(run.exitCode, test.exitCode) << test.arguments << "\n" << run.output;
        EXPECT_EQ(run.output, test.expected) << test.arguments;
    }
}

TEST_F(MediaCommands, TimecodeFailuresSayWhy) {
    struct Case {
        const char* arguments;
        int exitCode;
        const char* says;
    };
    // Exit code 2 stands for arguments that cannot be read, 1 for readable ones whose result is
    // out of range: 30000000000 frames at 1000 a second are 30,000,000 s, and the last row asks
    // for twice that.
    const Case cases[] = {
        {"timecode '00:01:00;00' --rate 29.97df", 2, "00:01:00;00 is not a timecode at 29.97df (expected"},
        {"timecode 00:00:00:25 --rate 25", 2, "frames below the frames of a second"},
        {"timecode 1 --rate 31", 2, "31 is not a frame rate (one of 10, 12, 12.5"},
        {"timecode 1 --rate 25 --to 7", 2, "7 is not a frame rate"},
        {"timecode 1 --rate 25 --add x", 2, "--add x is not a timecode at 25"},
        {"timecode --rate 25", 2, "VALUE is required"},
        {"timecode 30000000000 --rate 1000 --add 30000000000", 1, "is beyond the range of media times"},
    };
    for (const Case& test : cases) {
        const ToolRun run = RunTool(test.arguments);
        EXPECT_EQ(run.exitCode, test.exitCode) << test.arguments << "\n" << run.output;
        // Only part of each message is looked for, so the rest of its wording may change without
        // breaking the test.
        EXPECT_NE(run.output.find(test.says), std::string::npos) << test.arguments << "\n" << run.output;
    }
}

TEST_F(MediaCommands, ColorShowsEveryForm) {
    const ToolRun run = RunTool("color rgb 208 161 43");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // The whole text is compared, so the order of the lines and the number of decimals count too.
    // The lines hang together: luma 0.6337 is 63.37 IRE and, times 7.142857, 452.7 mV.
    EXPECT_EQ(run.output,
              "RGB 208 161 43\nHSV 43 79 82\nHSL 43 65 49\nYUV 154 -59 29\nYPbPr 0.6337 -0.2625 0.1298\n"
              "YIQ 0.6337 0.2518 -0.1494\nIRE luma 63.37 chroma 27.90\nmV luma 452.7 chroma 199.3\n"
              "web-safe 192 160 32 (changed)\n");

    // A grey has no hue; other input spaces go through RGB.
    const ToolRun grey = RunTool("color hsv 0 0 50");
    EXPECT_EQ(grey.exitCode, 0);
    // A dash stands in for a hue that the conversion did not write; printing 0 would look like
    // red.
    EXPECT_NE(grey.output.find("RGB 128 128 128\nHSV - 0 50\nHSL - 0 50\n"), std::string::npos) << grey.output;
    const ToolRun red = RunTool("color hsl 0 100 50");
    EXPECT_NE(red.output.find("RGB 255 0 0\nHSV 0 100 100\n"), std::string::npos) << red.output;
    // Feeding back the YUV line of the first run gives 206 160 41 instead of 208 161 43, the loss
    // of the byte form.
    const ToolRun yuv = RunTool("color yuv 154 -59 29");
    EXPECT_NE(yuv.output.find("RGB 206 160 41\n"), std::string::npos) << yuv.output;
}

TEST_F(MediaCommands, ColorFailuresSayWhy) {
    struct Case {
        const char* arguments;
        const char* says;
    };
    // The range rows sit one step past a limit: 256 for a channel, 361 for a hue, -129 for u. The
    // messages name the value by its role in the chosen space.
    const Case cases[] = {
        {"color rgb 256 0 0", "red 256 is not a whole number from 0 to 255"},
        {"color rgb 1 2", "rgb takes three values (red green blue), not 2"},
        {"color hsv 361 0 0", "hue 361 is not a whole number from 0 to 360"},
        {"color yuv 16 -129 0", "u -129 is not a whole number from -128 to 127"},
        {"color cmyk 1 2 3", "cmyk is not a colour space"},
        {"color rgb 1x 2 3", "red 1x is not a whole number"},
    };
    for (const Case& test : cases) {
        const ToolRun run = RunTool(test.arguments);
        EXPECT_EQ(run.exitCode, 2) << test.arguments << "\n" << run.output;
        EXPECT_NE(run.output.find(test.says), std::string::npos) << test.arguments << "\n" << run.output;
    }
}
