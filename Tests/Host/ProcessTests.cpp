/*
 * Starts real child processes and checks that searching for a process by name, and bringing its
 * window forward, find the right one. The tests spawn programs under chosen names, wait until
 * /proc shows the name, then call the functions in question; without that wait a search could run
 * before the child has taken its new name. Scope objects kill and reap the children and restore
 * the environment, so one test leaves nothing running for the next. Where X11 is built in, the
 * test program also starts itself again as the owner of a window, switched into that role by an
 * environment variable.
 */
#include "TeskProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#if defined(TESK_TEST_HAVE_X11)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

#include "Fixtures/ScratchDirectory.h"
#include "Linux/LinuxProcess.h"
#include "TeskStringConversions.h"

extern char** environ;

using namespace Tesk;
using Process::ProcessSearchFlags::kNameBeginsWith;
using Process::ProcessSearchFlags::kNameContains;
using Process::ProcessSearchFlags::kNameEndsWith;
using Process::ProcessSearchFlags::kNameEquals;

namespace {

String U(const std::string& inText) { return MakeString(inText); }

// Spawns inArguments (inArguments[0] is the program) with inEnvironment added,
// its standard output into a pipe; ends it (SIGKILL) and reaps it at the end.
class ScChild {
public:
    ScChild(const std::vector<std::string>& inArguments, const std::vector<std::string>& inEnvironment = {}) {
        int output[2];
        // O_CLOEXEC keeps both raw pipe ends out of spawned programs; the dup2 action below gives
        // the child a copy on standard output without that flag. If the pipe fails, mID and
        // mOutput both stay -1 and the destructor has nothing to do.
        if (::pipe2(output, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        std::vector<char*> argv, envp;
        // The pointers borrow the strings' own storage, which outlives the spawn call; the casts
        // are there because posix_spawn takes char* arrays.
        for (const std::string& argument : inArguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        for (char** variable = environ; *variable != nullptr; ++variable) envp.push_back(*variable);
        for (const std::string& variable : inEnvironment) envp.push_back(const_cast<char*>(variable.c_str()));
        envp.push_back(nullptr);
        // argv[0] is used as a path, without a search through PATH. After a failure the content of
        // mID is unspecified, so it is set to -1, the value End takes as no child.
        if (::posix_spawn(&mID, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) mID = -1;
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(output[1]);
        // The parent's write end is closed by now, so reading reports end of file as soon as the
        // child is gone. With it open, ReadLine would sit out its timeout instead.
        mOutput = output[0];
    }
    ~ScChild() {
        End();
        if (mOutput >= 0) ::close(mOutput);
    }
    // A copy would kill and reap the same process and close the same descriptor a second time.
    ScChild(const ScChild&) = delete;
    ScChild& operator=(const ScChild&) = delete;

    pid_t ID() const { return mID; }
    // Waiting after the kill removes the zombie too, so the process has left /proc when this
    // returns and a search right afterwards cannot meet it.
    void End() {
        // kill with -1 would signal every process the user may signal, and with 0 the whole
        // process group, so neither may reach it.
        if (mID <= 0) return;
        ::kill(mID, SIGKILL);
        ::waitpid(mID, nullptr, 0);
        // The kernel may give a reaped number to another process. Forgetting it also lets the
        // destructor run after an explicit End.
        mID = -1;
    }
    // Waits (a few seconds at most) until the child's command name is inComm.
    bool WaitForName(const std::string& inComm) const {
        // 500 rounds of 10 ms make about 5 seconds. The file is opened anew in each round to read
        // the current name. The kernel keeps at most 15 bytes of it, so callers with longer names
        // pass the first 15.
        for (int round = 0; round < 500; ++round) {
            std::ifstream comm("/proc/" + std::to_string(mID) + "/comm");
            std::string name;
            if (std::getline(comm, name) && name == inComm) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // One line of the child's output (without its line feed); empty after a few seconds.
    std::string ReadLine() const {
        std::string line;
        char byte = 0;
        // The 10 second limit applies to each byte, not to the line. Reading single bytes leaves
        // what follows the line feed in the pipe for the next call. A timeout or end of file
        // returns what has arrived so far.
        pollfd ready = {mOutput, POLLIN, 0};
        while (::poll(&ready, 1, 10000) == 1 && ::read(mOutput, &byte, 1) == 1 && byte != '\n') line += byte;
        return line;
    }

private:
    pid_t mID = -1;
    int mOutput = -1;
};

// A copy of sleep under inName in its own scratch folder, running.
class ScNamedProgram {
public:
    explicit ScNamedProgram(const std::string& inName)
        : mPath(CopySleep(mFolder, inName)), mChild({mPath, "60"}) {}
    const ScChild& Child() const { return mChild; }
    void End() { mChild.End(); }

private:
    // Static, with the folder passed in, because it runs while the object is still being built.
    // The kernel names a process after the file it executes, so copying the program under inName
    // is enough to name the child.
    static std::string CopySleep(const scratch::ScratchDirectory& inFolder, const std::string& inName) {
        const std::string path = inFolder / inName;
        scratch::WriteFile(path, scratch::ReadFile("/bin/sleep"));
        ::chmod(path.c_str(), 0755);
        return path;
    }
    // The order of these three members matters: the path is made from the folder and the child
    // from the path. Destruction runs backwards, so the child is ended before the folder object
    // goes.
    scratch::ScratchDirectory mFolder;
    std::string mPath;
    ScChild mChild;
};

// Sets an environment variable for the scope, then puts the old value back.
class ScEnvironment {
public:
    ScEnvironment(const char* inName, const char* inValue) : mName(inName) {
        const char* old = std::getenv(inName);
        // A variable set to an empty text differs from one not set at all; this flag lets the
        // destructor restore either state. The old text is copied because setenv may invalidate
        // the pointer from getenv.
        mHadValue = old != nullptr;
        if (mHadValue) mOldValue = old;
        if (inValue != nullptr)
            ::setenv(inName, inValue, 1);
        else
            ::unsetenv(inName);
    }
    ~ScEnvironment() {
        if (mHadValue)
            ::setenv(mName.c_str(), mOldValue.c_str(), 1);
        else
            ::unsetenv(mName.c_str());
    }
    ScEnvironment(const ScEnvironment&) = delete;
    ScEnvironment& operator=(const ScEnvironment&) = delete;

private:
    std::string mName;
    std::string mOldValue;
    bool mHadValue = false;
};

// A name no other process has.
std::string UniqueName(const char* inStem) { return inStem + std::to_string(::getpid()); }

} // namespace

TEST(ProcessTest, NamesAreMatchedAsTheFlagsSay) {
    // Eleven characters fit in the kernel's 15, so this name is never cut.
    ScNamedProgram viewer("Clip Viewer");
    ASSERT_TRUE(viewer.Child().WaitForName("Clip Viewer"));
    struct Case { const char* mText; Process::ProcessSearchFlags::Type mHow; bool mRunning; };
    // The failing rows use texts that would match under another flag, such as "Viewer" as a
    // beginning, or texts longer than the name, which must not match merely because the name is a
    // part of them.
    const Case cases[] = {
        {"Clip Viewer", kNameEquals, true},   {"Clip", kNameBeginsWith, true}, {"Clip", kNameContains, true},
        {"Viewer", kNameEndsWith, true},      {"Viewer", kNameContains, true}, {"p Vie", kNameContains, true},
        {"Clip", kNameEquals, false},         {"Viewer", kNameBeginsWith, false}, {"Clip", kNameEndsWith, false},
        {"Clip Viewer ", kNameEquals, false}, {"Clip Viewer and more", kNameBeginsWith, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Process::IsProcessRunning(U(c.mText), c.mHow), c.mRunning) << c.mText << " how " << c.mHow;
    for (auto how : {kNameEquals, kNameBeginsWith, kNameEndsWith, kNameContains})
        EXPECT_FALSE(Process::IsProcessRunning(U("clip viewer"), how)) << "case differs, how " << how;
    // For a flag value that is not one of the named ones the answer is no, even though the text
    // equals a running name.
    EXPECT_FALSE(Process::IsProcessRunning(U("Clip Viewer"), static_cast<Process::ProcessSearchFlags::Type>(7)));
}

TEST(ProcessTest, ANameTheKernelCutIsCompletedFromTheCommandLine) {
    // The stem alone has 25 characters, so the kernel keeps just "Clip Viewer Lon".
    const std::string name = UniqueName("Clip Viewer Long Edition ");
    ScNamedProgram viewer(name);
    ASSERT_TRUE(viewer.Child().WaitForName(name.substr(0, 15)));
    EXPECT_TRUE(Process::IsProcessRunning(U(name), kNameEquals));
    // With process number 4242 the last 12 characters are "Edition 4242", which lie wholly behind
    // the cut; a match needs the completed name.
    EXPECT_TRUE(Process::IsProcessRunning(U(name.substr(name.size() - 12)), kNameEndsWith));

    // Once it has ended, it is not found any more.
    viewer.End();
    EXPECT_FALSE(Process::IsProcessRunning(U(name), kNameEquals));
    EXPECT_FALSE(Process::IsProcessRunning(U(name.substr(0, 15)), kNameBeginsWith));
}

TEST(ProcessTest, ProcessNamesFromCommAndCommandLine) {
    using std::string;
    struct Case { string mComm; string mCommandLine; string mName; };
    // Lengths are given explicitly because arguments are separated by zero bytes, where a plain
    // literal would stop: "/opt/Clip Viewer" is 16 characters plus its zero, 17. The cases expect
    // the command line's base name where it continues a 15-character comm, and the comm itself
    // otherwise.
    const Case cases[] = {
        {"Clip Viewer\n", string("/opt/Clip Viewer\0", 17), "Clip Viewer"},
        {"Clip Viewer Lon\n", string("/opt/x/Clip Viewer Long Edition\0--fast\0", 39), "Clip Viewer Long Edition"},
        {"Clip Viewer Lon\n", string("Clip Viewer Long Edition\0", 25), "Clip Viewer Long Edition"},
        // Renamed itself: the command line names another program.
        {"worker-threadsX\n", string("/usr/bin/python3\0-m\0", 20), "worker-threadsX"},
        // A kernel thread has no command line.
        {"kworker/u32:1-e\n", "", "kworker/u32:1-e"},
        // The command line's program is the cut name itself, or shorter.
        {"abcdefghijklmno\n", string("/bin/abcdefghijklmno\0", 21), "abcdefghijklmno"},
        {"abcdefghijklmno\n", string("/bin/abc\0", 9), "abcdefghijklmno"},
        {"", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Linux::ProcessName(c.mComm, c.mCommandLine), c.mName) << c.mComm;
}

TEST(ProcessTest, ProcessesEndingDuringTheWalkDoNotEndIt) {
    const std::string name = UniqueName("TeskStay");
    ScNamedProgram stays(name);
    ASSERT_TRUE(stays.Child().WaitForName(name.substr(0, 15)));
    std::atomic<bool> stop{false};
    // Each temporary ScChild is spawned, killed and reaped within one statement, so processes keep
    // appearing and vanishing while the searches below run.
    std::thread churn([&stop] {
        while (!stop.load()) ScChild({"/bin/true"});
    });
    int found = 0;
    constexpr int kSearches = 100;
    // Counting the hits shows a search that gave up at a vanished process: one miss leaves the sum
    // below 100.
    for (int search = 0; search < kSearches; ++search) found += Process::IsProcessRunning(U(name), kNameEquals) ? 1 : 0;
    // The flag must be set before the join, or the loop never ends. The check comes after it, once
    // the thread is finished.
    stop.store(true);
    churn.join();
    EXPECT_EQ(found, kSearches);
}

TEST(ProcessTest, FocusFindsNothingOrHasNoDisplay) {
    EXPECT_FALSE(Process::FocusProcess(U(UniqueName("TeskNoSuchProcess")), kNameEquals));
    // A running process, but no display to bring it forward on.
    const std::string name = UniqueName("TeskNoX");
    ScNamedProgram program(name);
    ASSERT_TRUE(program.Child().WaitForName(name.substr(0, 15)));
    // A null value removes DISPLAY; the old value returns at the end of the scope for later tests.
    ScEnvironment noDisplay("DISPLAY", nullptr);
    EXPECT_FALSE(Process::FocusProcess(U(name), kNameEquals));
}

#if defined(TESK_TEST_HAVE_X11)

namespace {

// Run as a child by the focus test: names itself, maps a window that says
// which process it belongs to, prints the window's number, and waits.
void RunWindowChild(const char* inName) {
    ::prctl(PR_SET_NAME, inName);
    // A null name means the display from DISPLAY, inherited from the test that set it.
    Display* display = ::XOpenDisplay(nullptr);
    // Leaves without running exit handlers, since static initialization is still under way.
    // Nothing was printed, so the parent reads an empty line and fails its assertion.
    if (display == nullptr) ::_exit(3);
    const Window window = ::XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 64, 64, 0, 0, 0);
    // Xlib expects property data of format 32 as an array of long, even where long has 64 bits,
    // hence the type.
    const unsigned long pid = static_cast<unsigned long>(::getpid());
    ::XChangeProperty(display, window, ::XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    ::XMapWindow(display, window);
    ::XSync(display, False);
    // Printed after XSync, so the server knows the window and its property before the parent
    // learns the number.
    std::printf("%lu\n", static_cast<unsigned long>(window));
    // Output to a pipe is buffered in blocks; unflushed, the number would stay here while the
    // child pauses.
    std::fflush(stdout);
    for (;;) ::pause();
}

// Evaluated during static initialization, before main. In the child RunWindowChild never returns,
// so no test runs there; otherwise the variable is absent and startup goes on.
const bool sIsWindowChild = [] {
    if (const char* name = std::getenv("TESK_TEST_WINDOW_CHILD")) RunWindowChild(name);
    return false;
}();

std::string SelfPath() {
    char path[4096];
    // readlink adds no terminating zero, so the string is built from the returned length; a
    // failure gives an empty path.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return std::string(path, length > 0 ? static_cast<std::size_t>(length) : 0);
}

bool XvfbInstalled() { return ::access("/usr/bin/Xvfb", X_OK) == 0; }

} // namespace

TEST(ProcessTest, FocusActivatesTheProcessWindowUnderXvfb) {
    if (!XvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed: the focus path needs an X server to run against";
    // With -displayfd 1 the server picks a free display number and writes it to standard output
    // once it is ready, so reading that line is both the wait and the answer.
    ScChild server({"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "320x240x24"});
    const std::string number = server.ReadLine();
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    const std::string display = ":" + number;
    // Serves two readers: the window's child inherits it, and FocusProcess runs in this process.
    ScEnvironment useServer("DISPLAY", display.c_str());

    const std::string name = UniqueName("TeskWin");
    ScChild owner({SelfPath()}, {"TESK_TEST_WINDOW_CHILD=" + name});
    const std::string windowText = owner.ReadLine();
    ASSERT_FALSE(windowText.empty()) << "the window's process did not start";
    const Window window = std::stoul(windowText);
    ASSERT_TRUE(owner.WaitForName(name));

    Display* observer = ::XOpenDisplay(display.c_str());
    ASSERT_NE(observer, nullptr);
    const Window root = DefaultRootWindow(observer);

    // No window manager: the window is raised and given the focus directly.
    EXPECT_TRUE(Process::FocusProcess(U(name), kNameEquals));
    Window focus = None;
    int revert = 0;
    ::XGetInputFocus(observer, &focus, &revert);
    EXPECT_EQ(focus, window);

    // A window manager that supports _NET_ACTIVE_WINDOW (this test plays one)
    // gets the request for the window instead.
    const Atom activeWindow = ::XInternAtom(observer, "_NET_ACTIVE_WINDOW", False);
    ::XChangeProperty(observer, root, ::XInternAtom(observer, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&activeWindow), 1);
    ::XChangeProperty(observer, root, ::XInternAtom(observer, "_NET_CLIENT_LIST", False), XA_WINDOW, 32,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(&window), 1);
    ::XSelectInput(observer, root, SubstructureRedirectMask);
    ::XSync(observer, False);
    // The properties were synced first, so the search sees them. Selecting SubstructureRedirect on
    // the root makes this connection the receiver of requests meant for a window manager.
    EXPECT_TRUE(Process::FocusProcess(U(name.substr(0, 5)), kNameBeginsWith));
    XEvent event = {};
    ::XNextEvent(observer, &event);
    EXPECT_EQ(event.type, ClientMessage);
    EXPECT_EQ(event.xclient.message_type, activeWindow);
    EXPECT_EQ(event.xclient.window, window);
    EXPECT_EQ(event.xclient.data.l[0], 2);

    // A process without a window is not brought forward.
    const std::string windowless = UniqueName("TeskNoWin");
    ScNamedProgram program(windowless);
    ASSERT_TRUE(program.Child().WaitForName(windowless.substr(0, 15)));
    // The client list still names the other process's window, so a no here shows that it is not
    // taken for this process.
    EXPECT_FALSE(Process::FocusProcess(U(windowless), kNameEquals));
    ::XCloseDisplay(observer);
}

#endif
