// The two DOS viewers through the quire program: pack and wrap write the
// 8086 viewer unless told --viewer 386, the trailer keeps the choice, check
// and unpack name the viewer an EXE holds, check reports the conventional
// memory a program needs, pack notes a document that a 512 KB PC cannot
// hold, and --version names both.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/tools/tool_support.hpp"
#include "tools/exe/exe_file.hpp"
#include "tools/exe/viewer_blob.hpp"
#include "tools/image/image_bytes.hpp"
#include "tools/pack/pack.hpp"
#include "tools/trailer/record.hpp"

namespace fs = std::filesystem;
using tool_test::read_text;
using tool_test::write_text;

namespace {

// Runs the built quire program through the shell, once per command, and judges it by its exit
// status, its two output streams and the files it leaves. Each fixture test works in its own
// scratch directory: run() starts the tool there, then parts_of() splits an EXE it wrote and
// options_of() decodes the trailer found in those parts. Expected viewers come from the library's
// built-in copies, so program and library are compared byte for byte. The memory report is also
// tested directly, at its exact limits.
struct Result {
    int status;
    std::string out;
    std::string err;
};

class Viewers : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        // The process id keeps test processes running side by side apart; within one process the
        // tests run in turn and TearDown empties the place for the next.
        dir = fs::temp_directory_path() / ("quire-viewers-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        write_text(dir / "doc.txt", "A short document\nwith ~ka a hot key\n~qa and its anchor\n");
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string p(const std::string& name) { return (dir / name).string(); }
    // The shell splits args, so paths given here must hold no blanks. Both streams go to fixed
    // names that the next call overwrites, which is why they are read into the Result at once. A
    // tool ended by a signal gives -1, which no expected status equals.
    Result run(const std::string& args) {
        std::string cmd = std::string(QUIRE_TOOL) + " " + args + " >" + p("stdout") + " 2>" + p("stderr");
        int raw = std::system(cmd.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_text(dir / "stdout"), read_text(dir / "stderr")};
    }
    // A file that cannot be read as an EXE fails the test but still returns empty parts, so the
    // caller's comparisons go on without touching a missing value. ASSERT_TRUE cannot be used
    // here, since it needs a function returning void.
    exe::ExeParts parts_of(const std::string& name) {
        auto file = tool_test::bytes_of(read_text(dir / name));
        std::string error;
        auto parts = exe::read_exe(file, &error);
        EXPECT_TRUE(parts) << name << ": " << error;
        return parts ? *parts : exe::ExeParts{};
    }
    std::string options_of(const std::string& name) {
        quire::Trailer t;
        std::string error;
        EXPECT_TRUE(quire::decode_trailer(parts_of(name).trailer, t, error)) << error;
        return t.options;
    }
};

TEST_F(Viewers, PackAndWrapWriteThe8086ViewerUnlessTold386) {
    const auto v86 = exe::builtin_viewer(exe::BuiltinViewer::i8086);
    const auto v386 = exe::builtin_viewer(exe::BuiltinViewer::i386);
    // Unreadable EXEs give an empty viewer, which would equal an empty built-in one; these two
    // checks rule that out.
    ASSERT_FALSE(v86.empty());
    ASSERT_FALSE(v386.empty());
    ASSERT_EQ(run("pack " + p("doc.txt") + " -o " + p("DEFAULT.EXE")).status, 0);
    ASSERT_EQ(run("pack " + p("doc.txt") + " -o " + p("N86.EXE") + " --viewer 8086 --pulse").status, 0);
    ASSERT_EQ(run("pack " + p("doc.txt") + " -o " + p("N386.EXE") + " --viewer 386").status, 0);
    EXPECT_EQ(parts_of("DEFAULT.EXE").viewer, v86);
    EXPECT_EQ(exe::which_builtin_viewer(parts_of("N86.EXE").viewer), exe::BuiltinViewer::i8086);
    EXPECT_TRUE(parts_of("N86.EXE").idle_pulse);
    EXPECT_EQ(parts_of("N386.EXE").viewer, v386);
    // The same image whichever viewer shows it.
    EXPECT_EQ(parts_of("DEFAULT.EXE").image, parts_of("N386.EXE").image);
    // The newlines on both sides make this match a whole option line, not part of a longer one.
    EXPECT_NE(options_of("DEFAULT.EXE").find("\nviewer=8086\n"), std::string::npos);
    EXPECT_NE(options_of("N386.EXE").find("\nviewer=386\n"), std::string::npos);

    // A viewer binary by its path is kept as "file".
    tool_test::write_text(dir / "viewer.bin", tool_test::text_of(v386));
    // The bytes are those of the built-in 386 viewer, yet the option must read "file": it records
    // how the viewer was named, not what it holds.
    ASSERT_EQ(run("pack " + p("doc.txt") + " -o " + p("FILE.EXE") + " --viewer " + p("viewer.bin")).status, 0);
    EXPECT_NE(options_of("FILE.EXE").find("\nviewer=file\n"), std::string::npos);

    ASSERT_EQ(run("image " + p("doc.txt") + " -o " + p("doc.img")).status, 0);
    ASSERT_EQ(run("wrap " + p("doc.img") + " -o " + p("W86.EXE")).status, 0);
    ASSERT_EQ(run("wrap " + p("doc.img") + " -o " + p("W386.EXE") + " --viewer 386").status, 0);
    EXPECT_EQ(parts_of("W86.EXE").viewer, v86);
    EXPECT_EQ(parts_of("W386.EXE").viewer, v386);
}

TEST_F(Viewers, CheckAndUnpackNameTheViewerAndCheckTheMemory) {
    ASSERT_EQ(run("pack " + p("doc.txt") + " -o " + p("A.EXE") + " --pulse").status, 0);
    ASSERT_EQ(run("pack " + p("doc.txt") + " -o " + p("B.EXE") + " --viewer 386").status, 0);
    Result a = run("check " + p("A.EXE"));
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_NE(a.out.find("the 8086 viewer"), std::string::npos) << a.out;
    EXPECT_NE(a.out.find("a PC of 256, 512 or 640 KB holds it"), std::string::npos) << a.out;
    EXPECT_EQ(a.err, "");   // the kept source, viewer=8086 among its options, packs to the image
    Result b = run("check " + p("B.EXE"));
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_NE(b.out.find("the 386 viewer"), std::string::npos) << b.out;
    EXPECT_EQ(b.err, "");
    Result u = run("unpack " + p("B.EXE") + " -o " + p("out"));
    EXPECT_EQ(u.status, 0) << u.err;
    EXPECT_NE(u.out.find("the 386 viewer"), std::string::npos) << u.out;

    // A viewer of another build: the 8086 viewer with one byte changed.
    auto other = exe::builtin_viewer(exe::BuiltinViewer::i8086);
    // Flipping one bit changes the byte whatever its value and leaves the length alone, so only a
    // comparison of contents can tell this viewer from the built-in one.
    other[0] ^= 0x01;
    write_text(dir / "other.bin", tool_test::text_of(other));
    ASSERT_EQ(run("image " + p("doc.txt") + " -o " + p("doc.img")).status, 0);
    ASSERT_EQ(run("wrap " + p("doc.img") + " -o " + p("C.EXE") + " --viewer " + p("other.bin")).status, 0);
    EXPECT_NE(run("check " + p("C.EXE")).out.find("a viewer of another build"), std::string::npos);
}

TEST_F(Viewers, PackNotesADocumentA512KbPcCannotHold) {
    // 400,000 bytes of text: more than 442 KB with the viewer's segment.
    std::string text;
    while (text.size() < 400000) text += std::string(76, 'x') + " " + std::to_string(text.size()) + "\n";
    write_text(dir / "big.txt", text);
    Result r = run("pack " + p("big.txt") + " -o " + p("BIG.EXE"));
    // Too large for 512 KB is a note on stderr, not an error: the EXE is still written and the
    // status stays 0.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("note: the program needs"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("a PC of 640 KB holds it, one of 256 or 512 KB does not"), std::string::npos) << r.err;
    Result c = run("check " + p("BIG.EXE"));
    EXPECT_NE(c.out.find("one of 256 or 512 KB does not"), std::string::npos) << c.out;
    // A small one is not noted.
    EXPECT_EQ(run("pack " + p("doc.txt") + " -o " + p("SMALL.EXE")).err, "");
}

TEST(MemoryReport, NamesThePcsThatHoldTheProgram) {
    const long k = 1024, dos = quire::period_dos_reserve;
    // The limit itself still fits: 262,144 bytes less the 71,680 kept for DOS leaves 190,464.
    EXPECT_EQ(quire::memory_report(256 * k - dos),
              "needs 190,464 bytes of conventional memory: a PC of 256, 512 or 640 KB holds it (70 KB kept for DOS and "
              "its drivers)");
    // One byte more, 190,465, and the 256 KB PC drops out.
    EXPECT_NE(quire::memory_report(256 * k - dos + 1).find("a PC of 512 or 640 KB holds it, one of 256 KB does not"),
              std::string::npos);
    // The largest PC leaves 655,360 - 71,680 = 583,680 bytes, so 583,681 fits none.
    EXPECT_NE(quire::memory_report(640 * k - dos + 1).find("no PC of 256, 512 or 640 KB holds it"), std::string::npos);
}

TEST_F(Viewers, VersionNamesBothViewers) {
    Result r = run("--version");
    EXPECT_EQ(r.status, 0);
    // The closing blank requires the name to end there, with more text after it on the line.
    EXPECT_NE(r.out.find("viewer 8086 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("viewer 386 "), std::string::npos) << r.out;
}

}  // namespace
