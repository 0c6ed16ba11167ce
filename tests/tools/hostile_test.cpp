// The quire tool against hostile files and careless paths: inputs larger
// than any document, devices and FIFOs, trailers that name files or lie
// about their sizes, files of the wrong kind, outputs that are devices,
// links or existing files, and runs stopped by a signal. Every hostile file
// is made here.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/support.hpp"
#include "tests/tools/tool_support.hpp"
#include "tools/exe/exe_file.hpp"
#include "tools/io/files.hpp"
#include "tools/pack/pack.hpp"
#include "tools/trailer/record.hpp"

namespace fs = std::filesystem;
using namespace std::string_literals;

using tool_test::read_text;
using tool_test::write_text;
using tool_test::bytes_of;
using tool_test::text_of;

namespace {

void put32(std::string& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + size_t(k)] = char(v >> (8 * k));
}

class Hostile : public test_support::QuireFolder {
protected:
    Hostile() : QuireFolder("hostile") {}

    void SetUp() override {
        QuireFolder::SetUp();
        write_text(dir / "doc.txt", "hello ~k1\nworld\n");
        fs::current_path(dir);
    }

    // Runs `quire ARGS` in the test's folder, at most 20 s; status 137 is a hang.
    test_support::QuireResult run(const std::string& args, const std::string& env = "") {
        return QuireFolder::run(args, env, 20);
    }

    // The viewer quire carries: check, shot and web take only EXEs made
    // with it. (viewer.bin stands in where a test gives --viewer itself.)
    std::string viewer() { return ""; }

    // DOC.EXE packed from doc.txt, with its trailer replaced by `trailer`
    // when given.
    std::string exe_with_trailer(const std::string& name, const std::vector<uint8_t>* trailer) {
        EXPECT_EQ(run("pack doc.txt -o " + name + viewer()).status, 0);
        if (!trailer) return name;
        auto parts = exe::read_exe(bytes_of(read_text(dir / name)));
        EXPECT_TRUE(parts);
        parts->trailer = *trailer;
        write_text(dir / name, text_of(exe::write_exe(*parts)));
        return name;
    }

    // Names of the hidden files and folders a run may have left.
    std::vector<std::string> leftovers(const fs::path& where) {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(where))
            if (e.path().filename().string()[0] == '.') out.push_back(e.path().string());
        return out;
    }
};

// ---------------------------------------------------------------- inputs

TEST_F(Hostile, InputsAreReadWithABound) {
    // A sparse file larger than any source: refused before it is read.
    { std::ofstream(dir / "huge.txt"); }
    fs::resize_file(dir / "huge.txt", (size_t(40) << 20));
    ASSERT_EQ(mkfifo((dir / "silent.fifo").c_str(), 0600), 0);
    write_text(dir / "labels.txt", std::string(70000, '#'));
    struct Case {
        const char* what;
        std::string args;
        std::string env;
        int status;
        std::string message;
    } cases[] = {
        {"a huge regular source", "pack huge.txt -o OUT.EXE --viewer viewer.bin", "", 1,
         "huge.txt: error: the file has 41,943,040 bytes, more than the 33,554,432 bytes a source can use"},
        {"an endless device as source", "pack /dev/zero -o OUT.EXE --viewer viewer.bin", "", 1,
         "/dev/zero: error: cannot read: more than the 33,554,432 bytes a source can use"},
        {"an endless device as labels", "pack doc.txt --labels /dev/zero -o OUT.EXE --viewer viewer.bin", "", 1,
         "more than the 65,536 bytes a label file can use"},
        {"a huge label file", "pack doc.txt --labels labels.txt -o OUT.EXE --viewer viewer.bin", "", 1,
         "the file has 70,000 bytes, more than the 65,536 bytes a label file can use"},
        {"a device as font", "pack doc.txt --font /dev/zero -o OUT.EXE --viewer viewer.bin", "", 1,
         "the font /dev/zero is not a regular file"},
        {"a FIFO nobody writes", "pack silent.fifo -o OUT.EXE --viewer viewer.bin", "QUIRE_INPUT_WAIT=1", 1,
         "silent.fifo: error: cannot read: nothing came for 1 second (a FIFO"},
        {"a folder", "pack . -o OUT.EXE --viewer viewer.bin", "", 1, "cannot read: it is a folder"},
        {"an endless device to check", "check /dev/zero", "", 1, "more than the"},
        {"an endless device to shot", "shot /dev/urandom --out shots", "", 1, "more than the"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = run(c.args, c.env);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "OUT.EXE"));
        EXPECT_FALSE(fs::exists(dir / "shots"));
        EXPECT_TRUE(leftovers(dir).empty());
    }
}

TEST_F(Hostile, StandardInputAndOutput) {
    ASSERT_EQ(run("pack doc.txt -o DOC.EXE" + viewer()).status, 0);
    // - as SOURCE, -o - and a FIFO or pipe named on the command line.
    auto r = run("pack - -o - < doc.txt > piped.exe" + viewer());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_text(dir / "piped.exe"), read_text(dir / "DOC.EXE"));
    EXPECT_FALSE(fs::exists(dir / "-"));
    ASSERT_EQ(mkfifo((dir / "in.fifo").c_str(), 0600), 0);
    std::thread writer([&] { write_text(dir / "in.fifo", read_text(dir / "doc.txt")); });
    r = run("pack in.fifo -o FIFO.EXE" + viewer());
    writer.join();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_text(dir / "FIFO.EXE"), read_text(dir / "DOC.EXE"));
    // Errors in standard input are placed at <stdin>; check reads it once.
    r = run("check - < DOC.EXE");
    EXPECT_EQ(r.status, 0) << r.err;
    write_text(dir / "bad.txt", "ok\n\xFF\n");
    r = run("pack - -o - < bad.txt > never.exe" + viewer());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("<stdin>:2:1: error: not UTF-8"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------- what a trailer may hold

TEST_F(Hostile, CheckAndUnpackNeverOpenWhatATrailerNames) {
    ASSERT_EQ(mkfifo((dir / "trap.fifo").c_str(), 0600), 0);
    const std::string source = read_text(dir / "doc.txt");
    // A version 1 trailer (no options CRC), as earlier quires wrote it.
    auto v1 = [&](const std::string& options, const std::string& src) {
        quire::Trailer t{bytes_of(src), options};
        std::string b = text_of(quire::encode_trailer(t));
        put32(b, 8, 1);
        b.erase(28, 4);
        return bytes_of(b);
    };
    auto v2 = [&](const std::string& options, const std::string& src) {
        return quire::encode_trailer(quire::Trailer{bytes_of(src), options});
    };
    std::string good_options;
    {
        exe_with_trailer("GOOD.EXE", nullptr);
        auto parts = exe::read_exe(bytes_of(read_text(dir / "GOOD.EXE")));
        quire::Trailer t;
        std::string error;
        ASSERT_TRUE(quire::decode_trailer(parts->trailer, t, error)) << error;
        good_options = t.options;
    }
    auto replaced = [](std::string s, const std::string& from, const std::string& to) {
        size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << s;
        if (at != std::string::npos) s.replace(at, from.size(), to);
        return s;
    };
    auto lying_size = [&] {
        std::string b = text_of(v2(good_options, source));
        put32(b, 12, 256u << 20);   // a 256 MiB source from a few deflated bytes
        return bytes_of(b);
    }();
    auto damaged_options = [&] {
        std::string b = text_of(v2(good_options, source));
        b[32 + good_options.find("wrap=1") + 5] = '7';
        return bytes_of(b);
    }();
    auto with_junk = [&] {
        auto b = v2(good_options, source);
        b.push_back(0);
        return b;
    }();
    // The text decoded from the image: the source but its last line feed.
    const std::string decoded = source.substr(0, source.size() - 1);
    struct Case {
        const char* what;
        std::vector<uint8_t> trailer;
        int check_status;
        std::string check_message;
        std::string unpack_message;   // "" when unpack says nothing
        std::string text;             // what text.txt holds
    } cases[] = {
        {"paths of a device and a FIFO", v1("labels=" + (dir / "trap.fifo").string() + "\nwrap=1\npulse=0\nfont=/dev/zero\n", source),
         0, "warning: the kept source cannot be checked against the image: an earlier quire packed it",
         "warning: text.txt is the kept source, not checked", source},
        {"a source that is not the image's", v2(good_options, "another text\n"), 1,
         "error: the kept source does not pack to this image", "text.txt is decoded from the image", decoded},
        {"a 256 MiB source declared", lying_size, 1, "declares a source of 268,435,456 bytes",
         "source trailer unreadable", decoded},
        {"a damaged options block", damaged_options, 1, "the source trailer's options block is damaged",
         "source trailer unreadable", decoded},
        {"bytes after the trailer", with_junk, 1, "1 bytes follow the source trailer", "source trailer unreadable",
         decoded},
        {"options that give another image", v2(replaced(good_options, "from=quire", "from=plain"), source), 1,
         "error: the kept source does not pack to this image", "text.txt is decoded from the image", decoded},
        {"another font", v2(replaced(good_options, good_options.substr(good_options.find("font-crc="), 17), "font-crc=00000000"), source), 0,
         "warning: the kept source cannot be checked against the image: it was packed with another font",
         "text.txt is the kept source, not checked", source},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        exe_with_trailer("T.EXE", &c.trailer);
        auto r = run("check T.EXE");
        EXPECT_EQ(r.status, c.check_status) << r.err;
        EXPECT_NE(r.err.find(c.check_message), std::string::npos) << r.err;
        fs::remove_all(dir / "out");
        r = run("unpack T.EXE -o out");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(c.unpack_message), std::string::npos) << r.err;
        EXPECT_EQ(read_text(dir / "out" / "text.txt"), c.text);
    }
    // What pack wrote verifies, silently, with the font named as pack's was.
    auto r = run("check GOOD.EXE");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    r = run("check GOOD.EXE --font /usr/share/unifont/unifont.hex");
    EXPECT_EQ(r.err, "");
    // A label file is kept in the trailer: once it is gone, the program still
    // verifies, and a FIFO in its place is never opened.
    std::string labels;
    for (int n = 1; n <= 16; ++n) labels += std::to_string(n) + " = " + (n == 6 ? "" : "Ab") + "\n";
    write_text(dir / "my.lbl", labels);
    ASSERT_EQ(run("pack doc.txt --labels my.lbl -o LBL.EXE" + viewer()).status, 0);
    fs::remove(dir / "my.lbl");
    ASSERT_EQ(mkfifo((dir / "my.lbl").c_str(), 0600), 0);
    r = run("check LBL.EXE");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    fs::remove_all(dir / "out");
    r = run("unpack LBL.EXE -o out");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_text(dir / "out" / "text.txt"), source);
}

// Every single damage to a trailer is caught, or leaves its source exactly as kept.
TEST(Trailer, EveryDamageIsCaughtOrHarmless) {
    const std::string source = "hello ~k1\nworld, world, world, world\n";
    const quire::Trailer kept{bytes_of(source), "packer=2\nlabels=en\nwrap=1\npulse=0\n"};
    const std::vector<uint8_t> good = quire::encode_trailer(kept);
    quire::Trailer t;
    std::string error;
    ASSERT_TRUE(quire::decode_trailer(good, t, error)) << error;
    EXPECT_EQ(text_of(t.source), source);
    EXPECT_EQ(t.options, kept.options);
    for (size_t at = 0; at < good.size(); ++at) {
        for (uint8_t flip : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xFF)}) {
            std::vector<uint8_t> bad = good;
            bad[at] ^= flip;
            quire::Trailer out;
            if (quire::decode_trailer(bad, out, error)) {
                EXPECT_EQ(text_of(out.source), source) << "byte " << at;
                EXPECT_EQ(out.options, kept.options) << "byte " << at;
            }
        }
    }
    for (size_t n = 0; n < good.size(); ++n) {
        quire::Trailer out;
        EXPECT_FALSE(quire::decode_trailer(std::vector<uint8_t>(good.begin(), good.begin() + long(n)), out, error))
            << n;
    }
}

// ---------------------------------------------------------------- the code of an EXE

TEST_F(Hostile, AnExeWhoseCodeIsNotTheCarriedViewersIsRefused) {
    ASSERT_EQ(run("pack doc.txt -o DOC.EXE").status, 0);
    const std::string good = read_text(dir / "DOC.EXE");
    const size_t entry = 32 + size_t(uint8_t(good[0x16]) | uint8_t(good[0x17]) << 8) * 16;
    std::string exit42 = good;   // mov ax,4C2Ah; int 21h at the entry point
    exit42.replace(entry, 5, "\xB8\x2A\x4C\xCD\x21");
    write_text(dir / "EXIT42.EXE", exit42);
    std::string low_stack = good;   // SP = 0010h
    low_stack[0x10] = 0x10;
    low_stack[0x11] = 0;
    write_text(dir / "STACK.EXE", low_stack);
    const std::string advice = "its viewer is not one this quire carries";
    const struct {
        const char* file;
        const char* differs;
    } cases[] = {
        {"EXIT42.EXE", "its code differs from the 8086 viewer's in 5 byte(s), the first at offset 0000h"},
        {"STACK.EXE", "the stack SS:SP is "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto r = run("check "s + c.file);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.file + ": error: "s + c.differs), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(advice), std::string::npos) << r.err;
        // The commands that would run the built-in core in its place.
        for (const std::string& command : {"shot "s + c.file + " --out shots", "web "s + c.file + " -o page.html",
                                           "view "s + c.file}) {
            r = run(command, "SDL_VIDEODRIVER=dummy");
            EXPECT_EQ(r.status, 1) << command << ": " << r.err;
            EXPECT_NE(r.err.find(advice), std::string::npos) << command << ": " << r.err;
        }
        EXPECT_FALSE(fs::exists(dir / "shots"));
        EXPECT_FALSE(fs::exists(dir / "page.html"));
    }
    EXPECT_NE(run("check STACK.EXE").err.find("where quire writes "), std::string::npos);
    // Its source packed again is accepted, the pulse option set or not;
    // unpack still gives the source back from the altered one.
    ASSERT_EQ(run("unpack EXIT42.EXE -o back").status, 0);
    EXPECT_EQ(read_text(dir / "back" / "text.txt"), read_text(dir / "doc.txt"));
    for (const char* options : {"", " --pulse"}) {
        ASSERT_EQ(run("pack back/text.txt -o AGAIN.EXE"s + options).status, 0);
        auto r = run("check AGAIN.EXE");
        EXPECT_EQ(r.status, 0) << options << r.err;
        EXPECT_EQ(r.err, "");
    }
    // A viewer given with --viewer is no carried one either.
    ASSERT_EQ(run("pack doc.txt -o OWN.EXE --viewer viewer.bin").status, 0);
    auto r = run("check OWN.EXE");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the viewer segment holds 17 bytes of code and data, the 8086 viewer "), std::string::npos) << r.err;
}

// ---------------------------------------------------------------- files of the wrong kind

TEST_F(Hostile, CommandsThatRunTheViewerSayWhatTheyWereGiven) {
    write_text(dir / "empty", "");
    write_text(dir / "three", "\x01\x02\x03");
    ASSERT_EQ(std::system("gzip -c doc.txt > doc.gz"), 0);
    ASSERT_EQ(run("pack doc.txt -o DOC.EXE" + viewer()).status, 0);
    std::string big = read_text(dir / "DOC.EXE");
    big[0x0A] = big[0x0B] = '\xFF';   // minimum allocation FFFFh paragraphs
    write_text(dir / "BIG.EXE", big);
    std::string short_load = read_text(dir / "DOC.EXE");
    short_load[0x04] = 0x7F;           // 127 pages: far past the file's end
    write_text(dir / "SHORT.EXE", short_load);
    struct Case {
        std::string args;
        int status;
        std::string message;
    } cases[] = {
        {"shot doc.txt --as exe --out shots", 1, "doc.txt: this is a source text"},
        {"shot doc.txt --from nonsense --out shots", 2, "--from takes quire, plain or markdown"},
        {"shot empty --out shots", 1, "empty: this is an empty file"},
        {"shot three --out shots", 1, "this is a file of 3 bytes, too short for a document image"},
        {"shot viewer.bin --out shots", 1, "this is neither an EXE nor a document image (give --as image"},
        {"shot three --as image --out shots", 1, "too few for a document image's header"},
        {"shot BIG.EXE --out shots", 1, "DOS cannot load the program: it needs 1,"},
        {"unpack doc.txt -o shots", 1, "doc.txt: error: this is a source text: pack it first"},
        {"unpack empty -o shots", 1, "this is an empty file"},
        {"unpack doc.gz -o shots", 1, "this is a gzip-compressed file: gunzip it first"},
        {"unpack doc.txt --as exe -o shots", 1, "this is a source text"},
        {"view doc.txt --no-contents", 2, "--theme and --no-contents are for Markdown sources"},
        {"check BIG.EXE", 1, "BIG.EXE: error: DOS cannot load the program"},
        {"check SHORT.EXE", 1, "the EXE header says the program is 64,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "shots"));
    }
    // A source is packed on the fly, as pack would pack it.
    auto packed = run("shot doc.txt --keys PgDn --out shots");
    EXPECT_EQ(packed.status, 0) << packed.err;
    EXPECT_TRUE(fs::exists(dir / "shots" / "screen_001.png"));
    // So is a gzip-compressed source, as pack reads it: the same screens.
    auto gzipped = run("shot doc.gz --keys PgDn --out shots-gz");
    EXPECT_EQ(gzipped.status, 0) << gzipped.err;
    for (const char* screen : {"screen_000.png", "screen_001.png"})
        EXPECT_EQ(read_text(dir / "shots-gz" / screen), read_text(dir / "shots" / screen)) << screen;
    fs::remove_all(dir / "shots");
    fs::remove_all(dir / "shots-gz");
    // Any four bytes or more run as an image when asked for.
    write_text(dir / "four", "\x02\x00\x01\x00");
    EXPECT_NE(run("shot four --as image --out shots").status, 2);
}

// ---------------------------------------------------------------- outputs

TEST_F(Hostile, OutputsLeaveDevicesLinksAndModesAlone) {
    ASSERT_EQ(run("pack doc.txt -o DOC.EXE" + viewer()).status, 0);
    const std::string exe = read_text(dir / "DOC.EXE");

    // /dev/null is written, never replaced.
    auto r = run("pack doc.txt -o /dev/null" + viewer());
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    // An existing file keeps its mode; a new one follows the umask.
    write_text(dir / "OLD.EXE", "old");
    chmod((dir / "OLD.EXE").c_str(), 0600);
    ASSERT_EQ(run("pack doc.txt -o OLD.EXE" + viewer()).status, 0);
    ASSERT_EQ(stat((dir / "OLD.EXE").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_text(dir / "OLD.EXE"), exe);
    if (geteuid() == 0) {
        // Root replacing another user's file gives it back to that user.
        ASSERT_EQ(chown((dir / "OLD.EXE").c_str(), 65534, 65534), 0);
        ASSERT_EQ(run("pack doc.txt -o OLD.EXE" + viewer()).status, 0);
        ASSERT_EQ(stat((dir / "OLD.EXE").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    ASSERT_EQ(run("pack doc.txt -o NEW.EXE" + viewer(), "umask 077;").status, 0);
    ASSERT_EQ(stat((dir / "NEW.EXE").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(run("pack doc.txt -o OPEN.EXE" + viewer(), "umask 022;").status, 0);
    ASSERT_EQ(stat((dir / "OPEN.EXE").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // A link is followed to its target, a dangling one too; the link stays.
    write_text(dir / "target.exe", "old");
    fs::create_symlink("target.exe", dir / "LINK.EXE");
    fs::create_symlink("sub/made.exe", dir / "DANGLING.EXE");
    fs::create_directories(dir / "sub");
    ASSERT_EQ(run("pack doc.txt -o LINK.EXE" + viewer()).status, 0);
    ASSERT_EQ(run("pack doc.txt -o DANGLING.EXE" + viewer()).status, 0);
    EXPECT_TRUE(fs::is_symlink(dir / "LINK.EXE"));
    EXPECT_TRUE(fs::is_symlink(dir / "DANGLING.EXE"));
    EXPECT_EQ(read_text(dir / "target.exe"), exe);
    EXPECT_EQ(read_text(dir / "sub" / "made.exe"), exe);
    // A loop of links is an error, and stays a loop.
    fs::create_symlink("loop-b", dir / "loop-a");
    fs::create_symlink("loop-a", dir / "loop-b");
    r = run("pack doc.txt -o loop-a" + viewer());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write loop-a: Too many levels of symbolic links"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir / "loop-a"));
    r = run("unpack DOC.EXE -o loop-a");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(fs::is_symlink(dir / "loop-a"));
    r = run("pack doc.txt -o /dev/stdout > via-stdout.exe" + viewer());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_text(dir / "via-stdout.exe"), exe);

    // A FIFO is written directly; one that nobody reads is an error at once.
    ASSERT_EQ(mkfifo((dir / "out.fifo").c_str(), 0600), 0);
    r = run("pack doc.txt -o out.fifo" + viewer());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write out.fifo: no program reads from it"), std::string::npos) << r.err;
    std::string got;
    std::thread reader([&] { got = read_text(dir / "out.fifo"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    r = run("pack doc.txt -o out.fifo" + viewer());
    reader.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(got, exe);
    ASSERT_EQ(stat((dir / "out.fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // A read-only file is not replaced behind its owner's back.
    write_text(dir / "RO.EXE", "keep");
    chmod((dir / "RO.EXE").c_str(), 0444);
    if (geteuid() != 0) {
        r = run("pack doc.txt -o RO.EXE" + viewer());
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("cannot write RO.EXE: Permission denied"), std::string::npos) << r.err;
        EXPECT_EQ(read_text(dir / "RO.EXE"), "keep");
    }
    EXPECT_TRUE(leftovers(dir).empty());
}

TEST_F(Hostile, ADeviceNodeStaysADeviceWhenRootWritesToIt) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a device node with mknod";
    const fs::path node = dir / "null";
    ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
    auto r = run("pack doc.txt -o " + node.string() + viewer());
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(lstat(node.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, makedev(1, 3));
    EXPECT_TRUE(leftovers(dir).empty());
}

// ---------------------------------------------------------------- folders

// Every file in the test's folder, by path, with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& where) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(where))
        if (e.is_regular_file() && e.path().filename() != "stderr") out[e.path().string()] = read_text(e.path());
    return out;
}

TEST_F(Hostile, NoOutputReplacesAnInput) {
    // Every option that names a file read, against every option that names
    // a file or a folder written: the output reaches the input by another
    // spelling (a hard link, a symlink, ./NAME) or holds it.
    struct Case {
        const char* command;
        const char* main_input;
        std::vector<const char*> reads;     // "" is the main input
        std::vector<const char*> writes;    // file outputs
        std::vector<const char*> folders;   // folder outputs
        const char* rest;                   // the other options a run needs
    };
    const std::map<std::string, std::string> file_of = {
        {"--font", "f.hex"}, {"--labels", "labels.txt"}, {"--theme", "theme.txt"}, {"--viewer", "viewer.bin"}};
    const std::vector<Case> cases = {
        {"pack", "doc.md", {"", "--font", "--labels", "--theme", "--viewer"}, {"-o"}, {}, ""},
        {"image", "doc.md", {"", "--font", "--labels", "--theme"}, {"-o"}, {}, ""},
        {"wrap", "doc.img", {"", "--viewer"}, {"-o"}, {}, ""},
        {"unpack", "DOC.EXE", {"", "--font"}, {}, {"-o"}, ""},
        {"shot", "DOC.EXE", {""}, {"--log"}, {"--out"}, "--keys PgDn"},
        {"web", "DOC.EXE", {""}, {"-o"}, {}, ""},
    };
    int spelling = 0;
    for (const Case& c : cases) {
        for (const char* reader : c.reads) {
            auto place = [&](const std::string& folder) {
                std::string in = *reader ? file_of.at(reader) : c.main_input;
                if (!folder.empty()) {
                    fs::create_directories(dir / folder);
                    in = folder + "/" + in;
                }
                write_text(dir / in, "the bytes of " + in + "\n");
                std::string args = std::string(c.command) + " " + (*reader ? c.main_input : in);
                if (*reader) {
                    write_text(dir / c.main_input, "the main input\n");
                    args += std::string(" ") + reader + " " + in;
                }
                return std::pair{in, args};
            };
            auto expect_refused = [&](const std::string& args, const std::string& what) {
                SCOPED_TRACE(args);
                const auto before = snapshot(dir);
                auto r = run(args + " " + c.rest);
                EXPECT_EQ(r.status, 2) << r.err;
                EXPECT_NE(r.err.find(what), std::string::npos) << r.err;
                EXPECT_EQ(snapshot(dir), before);
                EXPECT_TRUE(leftovers(dir).empty());
            };
            for (const char* writer : c.writes) {
                auto [in, args] = place("");
                std::string out;
                const int way = spelling++ % 3;
                fs::remove(dir / ((way == 0 ? "hard." : "soft.") + in));
                switch (way) {
                case 0: out = "hard." + in; fs::create_hard_link(dir / in, dir / out); break;
                case 1: out = "soft." + in; fs::create_symlink(in, dir / out); break;
                default: out = "./" + in; break;
                }
                // shot's screens go elsewhere when the log is under test.
                if (std::string(writer) == "--log") args += " --out shots";
                expect_refused(args + " " + writer + " " + out, "; choose another name");
            }
            for (const char* writer : c.folders) {
                auto [in, args] = place("held");
                expect_refused(args + " " + writer + " held", "is the folder that holds");
            }
        }
    }
    // One output where the other would delete it: a log under a screen's name.
    fs::create_directories(dir / "held");
    ASSERT_EQ(run("pack doc.txt -o DOC.EXE").status, 0);
    const auto before = snapshot(dir);
    auto r = run("shot DOC.EXE --out held --log held/screen_000.png");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("--log held/screen_000.png has the name of a screen in held"), std::string::npos) << r.err;
    EXPECT_EQ(snapshot(dir), before);
}

TEST_F(Hostile, FoldersAreWrittenWholeOrNotAtAll) {
    ASSERT_EQ(run("pack doc.txt -o DOC.EXE" + viewer()).status, 0);
    // An earlier run's files, and one of the user's.
    fs::create_directories(dir / "shots");
    for (const char* f : {"screen_000.png", "screen_001.png", "screen_002.png", "notes.txt"})
        write_text(dir / "shots" / f, "earlier");
    // Each screen takes several KiB: a file-size limit of 2 KiB fails the
    // first write (as a full disk would).
    auto r = run("shot DOC.EXE --keys PgDn,PgDn --out shots", "trap '' XFSZ; ulimit -f 2;");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write shots/screen_000.png: File too large"), std::string::npos) << r.err;
    for (const char* f : {"screen_000.png", "screen_001.png", "screen_002.png", "notes.txt"})
        EXPECT_EQ(read_text(dir / "shots" / f), "earlier") << f;
    EXPECT_TRUE(leftovers(dir).empty());

    // A complete run replaces the screens, and only them.
    r = run("shot DOC.EXE --keys PgDn --out shots --log shots/log.jsonl");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(read_text(dir / "shots" / "screen_001.png"), "earlier");
    EXPECT_FALSE(fs::exists(dir / "shots" / "screen_002.png"));
    EXPECT_EQ(read_text(dir / "shots" / "notes.txt"), "earlier");
    EXPECT_TRUE(fs::exists(dir / "shots" / "log.jsonl"));

    // unpack: a new folder appears whole; a failed one is never made.
    r = run("unpack DOC.EXE -o new/deep", "trap '' XFSZ; ulimit -f 1;");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "new" / "deep"));
    r = run("unpack DOC.EXE -o new/deep");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_text(dir / "new" / "deep" / "text.txt"), read_text(dir / "doc.txt"));
    EXPECT_TRUE(leftovers(dir).empty());
    r = run("unpack DOC.EXE -o doc.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("it is not a folder"), std::string::npos) << r.err;
}

// The renames of a folder's commit, failing from call number `fail_at` on
// for `failing` calls.
int rename_calls = 0, fail_at = -1, failing = 0;
int failing_rename(const char* from, const char* to) {
    const int call = rename_calls++;
    if (fail_at >= 0 && call >= fail_at && call < fail_at + failing) {
        errno = EIO;
        return -1;
    }
    return ::rename(from, to);
}

TEST_F(Hostile, AFailedRenameAtAnyStepLeavesTheFolderAsItWas) {
    // An earlier run's three screens, a file of the user's, and a link of
    // the user's under a screen's name; this run makes two screens.
    auto earlier = [&] {
        fs::remove_all(dir / "shots");
        fs::create_directories(dir / "shots");
        for (const char* f : {"screen_000.png", "screen_001.png", "screen_002.png", "notes.txt"})
            write_text(dir / "shots" / f, std::string("earlier ") + f);
        fs::create_symlink("notes.txt", dir / "shots" / "screen_007.png");
    };
    auto run_commit = [&](std::string& error) {
        quire::FolderOutput folder;
        EXPECT_TRUE(folder.begin("shots", error)) << error;
        for (const char* f : {"screen_000.png", "screen_001.png"})
            EXPECT_TRUE(folder.write(f, bytes_of(std::string("new ") + f), error)) << error;
        rename_calls = 0;
        auto is_screen = [](const std::string& n) { return n.rfind("screen_", 0) == 0; };
        return folder.commit(is_screen, error);
    };
    quire::FolderOutput::rename_file = failing_rename;
    // Two old files and a stale one moved aside, two new ones moved in.
    earlier();
    fail_at = -1;
    std::string error;
    ASSERT_TRUE(run_commit(error)) << error;
    const int steps = rename_calls;
    EXPECT_EQ(steps, 5);
    EXPECT_EQ(read_text(dir / "shots" / "screen_001.png"), "new screen_001.png");
    EXPECT_FALSE(fs::exists(dir / "shots" / "screen_002.png"));
    EXPECT_TRUE(fs::is_symlink(dir / "shots" / "screen_007.png"));
    EXPECT_EQ(read_text(dir / "shots" / "notes.txt"), "earlier notes.txt");
    EXPECT_TRUE(leftovers(dir).empty());

    for (int step = 0; step < steps; ++step) {
        SCOPED_TRACE(step);
        earlier();
        const auto before = snapshot(dir);
        fail_at = step;
        failing = 1;
        error.clear();
        EXPECT_FALSE(run_commit(error));
        EXPECT_NE(error.find(": Input/output error; shots is as it was"), std::string::npos) << error;
        EXPECT_EQ(snapshot(dir), before);
        EXPECT_TRUE(fs::is_symlink(dir / "shots" / "screen_007.png"));
        EXPECT_TRUE(leftovers(dir).empty());
    }
    // When the renames that undo fail too, the message says where each
    // earlier file is, and it is there.
    earlier();
    fail_at = 3;   // the first new file, and every rename after it
    failing = 100;
    error.clear();
    EXPECT_FALSE(run_commit(error));
    const std::string kept = "it is kept as ";
    const size_t at = error.find(kept);
    ASSERT_NE(at, std::string::npos) << error;
    const std::string where = error.substr(at + kept.size(), error.find(';', at) - at - kept.size());
    EXPECT_EQ(read_text(where).rfind("earlier screen_", 0), 0u) << where;
    quire::FolderOutput::rename_file = ::rename;

    // A name of ours taken by something else: nothing is renamed at all.
    earlier();
    fs::remove(dir / "shots" / "screen_001.png");
    fs::create_directories(dir / "shots" / "screen_001.png");
    write_text(dir / "shots" / "screen_001.png" / "x", "the user's");
    const auto before = snapshot(dir);
    error.clear();
    EXPECT_FALSE(run_commit(error));
    EXPECT_NE(error.find("cannot write shots/screen_001.png: it is a folder, not a file quire wrote"), std::string::npos)
        << error;
    EXPECT_EQ(rename_calls, 0);
    EXPECT_EQ(snapshot(dir), before);
    EXPECT_TRUE(leftovers(dir).empty());

    // The same through the tool; and a log that cannot be written, and a
    // new folder's parents, leave nothing either.
    ASSERT_EQ(run("pack doc.txt -o DOC.EXE").status, 0);
    earlier();
    fs::create_directories(dir / "shots" / "text.txt");
    write_text(dir / "shots" / "text.txt" / "x", "the user's");
    write_text(dir / "shots" / "image.img", "an earlier image");
    const auto before_unpack = snapshot(dir);
    auto r = run("unpack DOC.EXE -o shots");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write shots/text.txt: it is a folder"), std::string::npos) << r.err;
    EXPECT_TRUE(snapshot(dir) == before_unpack);
    earlier();
    const auto with_screens = snapshot(dir);
    r = run("shot DOC.EXE --keys PgDn --out shots --log /dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write /dev/full: No space left on device; shots is left as it was"), std::string::npos)
        << r.err;
    EXPECT_TRUE(snapshot(dir) == with_screens);
    r = run("unpack DOC.EXE -o new/deeper/still", "trap '' XFSZ; ulimit -f 0;");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(dir / "new"));
    EXPECT_TRUE(leftovers(dir).empty());
}

TEST_F(Hostile, SignalsLeaveNoTemporaryFiles) {
    // A run long enough to be stopped in the middle: many keys on the
    // emulated PC, each screen written as it is made.
    std::string text;
    for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i) + "\n";
    write_text(dir / "long.txt", text);
    ASSERT_EQ(run("pack long.txt -o LONG.EXE" + viewer()).status, 0);
    std::string keys = "PgDn";
    for (int i = 0; i < 3000; ++i) keys += i % 40 < 20 ? ",PgDn" : ",PgUp";
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        pid_t pid = fork();
        if (pid == 0) {
            // The signal's default action, as a shell gives a program.
            signal(sig, SIG_DFL);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            execl(QUIRE_TOOL, QUIRE_TOOL, "shot", "LONG.EXE", "--keys", keys.c_str(), "--out", "shots", nullptr);
            _exit(127);
        }
        // Wait until its staging folder holds a screen.
        bool started = false;
        for (int i = 0; i < 1000 && !started; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            for (const auto& e : fs::directory_iterator(dir))
                if (e.path().filename().string().rfind(".shots.", 0) == 0 && !fs::is_empty(e.path())) started = true;
        }
        EXPECT_TRUE(started);
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_TRUE(leftovers(dir).empty());
        EXPECT_FALSE(fs::exists(dir / "shots"));
    }
}

// ---------------------------------------------------------------- messages that say what happened

TEST_F(Hostile, MessagesSayWhatHappened) {
    ASSERT_EQ(run("pack doc.txt -o DOC.EXE").status, 0);
    write_text(dir / "cut.txt", "ab\xE4\xB8");
    // A line of tabs far wider than 16 bits of pixels.
    std::string text(1100, '\t');
    text += "ab";
    std::string image(4, '\0');
    const size_t table = (4 + text.size() + 1 + 15) / 16;
    image[0] = char(table & 0xFF);
    image[1] = char(table >> 8);
    image[2] = 1;
    image += text + '\0';
    image.resize(table * 16 + 17 * 32, '\0');
    write_text(dir / "wide.img", image);
    ASSERT_EQ(mkfifo("quiet.fifo", 0600), 0);
    ASSERT_EQ(mkfifo("stall.fifo", 0600), 0);
    const struct {
        std::string args;
        std::string env;
        int status;
        std::string message;
    } cases[] = {
        {"pack cut.txt -o C.EXE", "", 1,
         "cut.txt:1:3: error: the file ends inside a character: byte E4h at byte offset 2 begins one of 3 bytes"},
        {"check wide.img", "", 1, "line 1 is 70416 pixels wide as drawn"},
        {"pack quiet.fifo -o F.EXE", "QUIRE_INPUT_WAIT=0.0001", 1, "nothing came for 0.0001 seconds"},
        {"pack stall.fifo -o F.EXE", "(printf abc; sleep 4) > stall.fifo & QUIRE_INPUT_WAIT=1", 1,
         "nothing more came for 1 second after 3 bytes (the program writing it stalled?)"},
        {"pack doc.txt -o - > /dev/full", "", 1, "<stdout>: error: cannot write standard output: No space left"},
        {"image doc.txt -o - > /dev/full", "", 1, "<stdout>: error: cannot write standard output"},
        // An option's value that reads as a request for help is the value.
        {"web DOC.EXE --title -h -o page.html", "", 0, ""},
        {"web DOC.EXE --args -h -o page.html", "", 0, ""},
        {"pack doc.txt --labels -h -o L.EXE", "", 1, "-h: error: cannot read the label file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto r = run(c.args, c.env);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("usage: "), std::string::npos) << r.err;
    }
    EXPECT_NE(read_text(dir / "page.html").find("\"tail\":\" -h\""), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "F.EXE"));
    // view with no display to go to says so, and nothing before.
    auto r = run("view DOC.EXE", "env -u XDG_RUNTIME_DIR -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY=:97");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("quire view: cannot open a window on the display :97", 0), 0u) << r.err;
}

// ---------------------------------------------------------------- no exception escapes

// A kept source that lies: an EXE of a few KiB whose trailer holds a
// source of tens of MB that packs to no such image.
TEST_F(Hostile, AKeptSourceCostsABoundedMemoryWhateverItHolds) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitiser needs more address space than the limit leaves";
#else
    write_text(dir / "doc.md", "# Title\n\nhello\n");
    const std::string line(33'000'000, 'w');
    std::string words;
    while (words.size() < 32'000'000) words += "word word word\n";
    const struct {
        const char* source;
        std::string kept;
        const char* why;
    } cases[] = {
        {"doc.txt", line + "\n", "this line has 33,000,001 bytes, more than the 2,097,152"},
        {"doc.txt", std::string(2'000'000, 'w') + "\n", "the document stops fitting in memory"},
        {"doc.txt", words, "the document stops fitting in memory"},
        {"doc.md", words, "the block of lines from here on (a paragraph, list or table) has 32,000,0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_EQ(run("pack "s + c.source + " -o GOOD.EXE").status, 0);
        auto parts = exe::read_exe(bytes_of(read_text(dir / "GOOD.EXE")));
        ASSERT_TRUE(parts);
        quire::Trailer t;
        std::string error;
        ASSERT_TRUE(quire::decode_trailer(parts->trailer, t, error)) << error;
        t.source = bytes_of(c.kept);
        parts->trailer = quire::encode_trailer(t);
        write_text(dir / "LIE.EXE", text_of(exe::write_exe(*parts)));
        EXPECT_LT(fs::file_size(dir / "LIE.EXE"), 200'000u);
        // 1 GB of address space: the verdict is the same as with all the
        // memory there is.
        for (const char* limit : {"ulimit -v 1000000;", ""}) {
            auto r = run("check LIE.EXE", limit);
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find("the kept source does not pack to this image"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
            fs::remove_all(dir / "back");
            r = run("unpack LIE.EXE -o back", limit);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.err.find("text.txt is decoded from the image"), std::string::npos) << r.err;
            EXPECT_NE(read_text(dir / "back" / "text.txt").find("hello"), std::string::npos);
        }
    }
#endif
}

TEST_F(Hostile, RunningOutOfMemoryIsAMessage) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitiser needs more address space than the limit leaves";
#else
    // Lines of a MiB each: each within the bound of a stretch laid out at
    // once, and more than the limit leaves for it.
    std::string spaces;
    for (int i = 0; i < 30; ++i) spaces += std::string(1u << 20, ' ') + "\n";
    write_text(dir / "spaces.txt", spaces);
    // 100 MB: a small document packs in far less, this one needs more.
    ASSERT_EQ(run("pack doc.txt -o SMALL.EXE" + viewer(), "ulimit -v 100000;").status, 0);
    auto r = run("pack spaces.txt -o OUT.EXE" + viewer(), "ulimit -v 100000;");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("error: out of memory"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "OUT.EXE"));
#endif
}

// The longest inputs there are: one line of 10 MB, one of the whole 32 MiB a
// source may have, and a Markdown paragraph of 30 MB. Each is refused, at
// its first line, in less than 10 times its size of address space (the
// shared libraries' and the font's mappings included), as it is without a
// limit: the refusal is the layout bound's, not a want of memory.
TEST_F(Hostile, TheLongestLinesAreRefusedInTenTimesTheirSize) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitiser needs more address space than the limit leaves";
#else
    // Words to `size` bytes in lines of `line_length` (0: one line).
    auto words = [](size_t size, size_t line_length) {
        const std::string pattern = "lorem ipsum dolor sit amet consectetur adipiscing elit ";
        std::string text;
        text.reserve(size);
        while (text.size() + pattern.size() < size) text += pattern;
        text.resize(size - 1, 'x');
        for (size_t at = line_length; line_length && at < text.size(); at += line_length + 1) text[at] = '\n';
        return text + "\n";
    };
    const struct {
        const char* name;
        size_t size;
        size_t line_length;
        const char* message;
    } cases[] = {
        {"line10m.txt", 10'000'000, 0, "this line has 10,000,000 bytes, more than the 2,097,152"},
        {"line32m.txt", size_t(32) << 20, 0, "this line has 33,554,432 bytes"},
        {"para30m.md", 30'000'000, 70, "the block of lines from here on (a paragraph, list or table) has 30,000,000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(dir / c.name, words(c.size, c.line_length));
        ASSERT_EQ(fs::file_size(dir / c.name), c.size);
        const std::string limit = "ulimit -v " + std::to_string(10 * c.size / 1024) + ";";
        for (const std::string& env : {limit, std::string()}) {
            auto r = run(std::string("pack ") + c.name + " -o OUT.EXE" + viewer(), env);
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find(std::string(c.name) + ":1:1: error: " + c.message), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("out of memory"), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(dir / "OUT.EXE"));
        }
        fs::remove(dir / c.name);
    }
#endif
}

}  // namespace
