// Pages the reader cannot leave: which documents hold the reader, on which
// adapter and status-line setting, how pack and check say so; and the page
// scan held to the viewer itself, whose lock and hot keys after drawing a
// page must be the ones the scan predicts.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/emu/machine.hpp"
#include "render/render.hpp"
#include "tests/support/support.hpp"
#include "tests/tools/tool_support.hpp"
#include "tools/font/font.hpp"
#include "tools/image/trap.hpp"
#include "tools/pack/pack.hpp"
#include "viewer/viewer.hpp"

namespace fs = std::filesystem;
using namespace quire;

using tool_test::unifont;
using tool_test::read_text;

namespace {

std::vector<uint8_t> packed(const std::string& source) {
    Packed out;
    Diagnostics diag;
    EXPECT_TRUE(pack_source("doc.txt", std::vector<uint8_t>(source.begin(), source.end()), {}, unifont(), out, diag))
        << diag.format();
    return out.image;
}

// An image made by hand, for bytes pack would not write: the text as given
// (CR LF between lines is the caller's), 40 blank glyphs.
std::vector<uint8_t> raw_image(const std::string& text, uint16_t line_count) {
    return build_image(text, line_count, std::vector<Glyph>(40));
}

std::string lines(int count, const std::string& each = "text") {
    std::string s;
    for (int i = 0; i < count; ++i) s += each + " " + std::to_string(i) + "\n";
    return s;
}

// Each trap as "SETTING@TOP" (SETTING the adapter, "-n" appended without
// the status line; TOP 0-based), "!" after it when the page itself holds
// the reader.
std::string traps_of(const std::vector<uint8_t>& image) {
    std::string s;
    for (const Trap& t : find_traps(image)) {
        if (!s.empty()) s += " ";
        s += std::string(t.setting->adapter) + (t.setting->status_line ? "" : "-n") + "@" +
             std::to_string(t.top_line) + (t.held_on_page ? "!" : "");
    }
    return s;
}

std::string every_setting(const std::string& at) {
    std::string s;
    for (const char* a : {"vga", "ega", "hercules", "cga", "vga-n", "ega-n", "hercules-n", "cga-n"})
        s += std::string(s.empty() ? "" : " ") + a + "@" + at;
    return s;
}

}  // namespace

TEST(Traps, DocumentsThatHoldTheReaderAndDocumentsThatDoNot) {
    // Two pages whose hot keys lead to each other, both keeping Esc back.
    std::string ring;
    for (const char* a : {"vga", "ega", "hercules", "cga", "vga-n", "ega-n", "hercules-n", "cga-n"})
        ring += std::string(ring.empty() ? "" : " ") + a + "@0 " + a + "@41";
    std::string pgdn_only;
    for (int i = 0; i < 40; ++i) {
        if (i) pgdn_only += '\n';   // appended: GCC 12 at -O3 warns falsely about "\n" + string
        pgdn_only += "~c6 line";
    }
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        std::string traps;
    } cases[] = {
        {"no lock", packed(lines(100)), ""},
        {"no image at all", {}, ""},
        {"lock all, no hot key", packed("one\n~ca\nthree\n"), every_setting("0!")},
        {"lock all, hot key without an anchor", packed("~ca menu ~kx\nbody\n"), every_setting("0!")},
        {"lock all, a hot key that leads on is legal", packed("~ca menu ~kx\n" + lines(60) + "~qx chosen\n"), ""},
        {"a hot key for Esc never acts", raw_image("~ca ~k\x1b\r\n~q\x1b", 2), every_setting("0!")},
        {"lock Esc alone is legal", packed("~c7\n" + lines(80)), ""},
        {"lock PgUp on the first page", packed("~c3\n" + lines(5)), every_setting("0!")},
        // Only PgDn admitted on all 40 lines: it leads to the last page it
        // reaches, which it cannot leave, so no page before can be left either.
        {"lock PgDn on every line", packed(pgdn_only),
         "vga@0 vga@29! ega@0 ega@20! hercules@0 hercules@24! cga@0 cga@11 cga@22 cga@33! "
         "vga-n@0 vga-n@30! ega-n@0 ega-n@21! hercules-n@0 hercules-n@25! cga-n@0 cga-n@12 cga-n@24 cga-n@36!"},
        // The odd row is drawn after the even one: its lock decides.
        {"odd row decides, holding", packed("~c7\n~ca\n"), every_setting("0!")},
        {"odd row decides, freeing", packed("~ca\n~c7\n"), ""},
        // Line 13 frees the first page only where a page holds 14 lines.
        {"on one adapter only", packed("~ca\n" + lines(12) + "~c7\n"), "cga@0! cga-n@0!"},
        // Line 29 shares the first page only when 30 rows fit (VGA with
        // -n), and its hot key leads back to that same page.
        {"only with -n", packed("~qz\n" + lines(28) + "~ca ~kz\n"), "vga-n@0!"},
        {"locked pages that lead on through each other are legal",
         packed("~ca ~kb\n" + lines(40) + "~qb ~ca ~kc\n" + lines(40) + "~qc\n" + lines(40)), ""},
        {"a ring of locked pages", packed("~ca ~kb ~qa\n" + lines(40) + "~ca ~ka ~qb\n" + lines(40)), ring},
    };
    for (const Case& c : cases) EXPECT_EQ(traps_of(c.image), c.traps) << c.name;
}

TEST(Traps, TheManualHoldsNoReader) {
    std::ifstream in(std::string(QUIRE_SOURCE_DIR) + "/data/manual.txt", std::ios::binary);
    std::string manual(std::istreambuf_iterator<char>(in), {});
    ASSERT_FALSE(manual.empty());
    EXPECT_EQ(traps_of(packed(manual)), "");
}

// The pages the keys reach, each with a shortest way there: on the CGA
// with -n (12 rows, Up and Down by 4) PgDn, Down and End reach only tops
// that are multiples of 4 in a 40-line document; line 33, a later page's
// hot key's anchor, is reached by that hot key alone.
TEST(Traps, ThePagesTheKeysReachAndTheWayToEach) {
    const std::vector<uint8_t> image = packed(lines(20) + "~kz jump\n" + lines(12) + "~qz anchor\n" + lines(6));
    const PageScan scan(image);
    const PageSetting& cga_n = page_settings[7];
    ASSERT_EQ(std::string(cga_n.adapter) + (cga_n.status_line ? "" : "-n"), "cga-n");
    const ReachablePages reach = reachable_pages(scan, cga_n);
    const auto found = std::find(reach.top_lines.begin(), reach.top_lines.end(), 33);
    ASSERT_NE(found, reach.top_lines.end());
    const std::vector<uint16_t> way = reach.keys_to(uint32_t(found - reach.top_lines.begin()));
    ASSERT_FALSE(way.empty());
    EXPECT_EQ(way.back(), 'z');
    // The way is the page loop's: each key moves on as page_after_key says.
    uint16_t top = 0;
    for (uint16_t key : way) {
        const auto to = page_after_key(scan, top, scan.page_keys(top, cga_n), key, cga_n);
        ASSERT_TRUE(to.has_value()) << key;
        top = *to;
    }
    EXPECT_EQ(top, 33);
    // Every page's moves are those page_after_key allows, and no page is listed twice.
    for (size_t i = 0; i < reach.top_lines.size(); ++i) {
        EXPECT_EQ(std::count(reach.top_lines.begin(), reach.top_lines.end(), reach.top_lines[i]), 1);
        for (uint32_t m = reach.first_move[i]; m < reach.first_move[i + 1]; ++m)
            EXPECT_EQ(page_after_key(scan, reach.top_lines[i], scan.page_keys(reach.top_lines[i], cga_n),
                                     reach.moves[m].key, cga_n),
                      std::optional<uint16_t>(reach.top_lines[reach.moves[m].to]));
    }
    // The tops of the ring of multiples of 4, 33 and its ring by Up and Down.
    for (int t : {0, 4, 28, 29, 37, 1}) EXPECT_NE(std::count(reach.top_lines.begin(), reach.top_lines.end(), t), 0) << t;
    EXPECT_EQ(std::count(reach.top_lines.begin(), reach.top_lines.end(), 2), 0);
}

// The scan reads each line as the renderer does, and the walk moves as the
// page loop does; the viewer, run on the emulated PC, must leave exactly
// the lock and hot keys the scan predicts after each page it draws, and
// each key must take it to the page the walk predicts. Each document
// repeats one construct every fourth line, between rows of hot keys, so
// that it decides the pages.
TEST(Traps, ThePageScanAgreesWithTheViewer) {
    std::string fifty;
    for (int i = 0; i < 50; ++i) fifty += "~kz";
    const std::string constructs[] = {
        "~c3 plain ~ka ~kb",
        "\\~ca escaped",
        "~~c5 a second tilde starts a code",
        "\xA1~ca the tilde is a trail byte",
        "~c8 ~cA ~c no codes",
        "~q\r~ca read on past a lone CR taken as the anchor byte",
        "~qa ~c1 ~c2 the last code in the line wins",
        fifty + "~ky only fifty are kept",
        "~ka~k",
        "~qb ~k\x1b ~kq ~cq",
        "\xB0\xB0~kc~c4",
        // Which of the rows' codes is drawn last.
        "~c2 ~kd",
    };
    const std::vector<uint16_t> keys = *emu::parse_keys(
        "PgDn,Down,a,PgDn,b,Down,Down,End,Up,PgUp,y,Down,Home,b,PgDn,PgDn,Up,End,PgUp,Up,a,Down,Down,Down,"
        "PgDn,Home,Down,PgDn,PgDn,PgDn,End,Home");
    const uint16_t up = *emu::key_by_name("Up"), down = *emu::key_by_name("Down");
    size_t arrow_moves = 0, other_moves = 0;   // keys that moved the page, over every run
    for (const std::string& construct : constructs) {
        SCOPED_TRACE(construct);
        std::string text;
        for (int i = 0; i < 60; ++i)
            text += (i % 4 == 1 ? construct : i % 5 == 2 ? "~kb ~ka ~qy" : "row") + std::string("\r\n");
        text += "end";
        const std::vector<uint8_t> image = raw_image(text, 200);
        const PageScan scan(image);
        for (const PageSetting& setting : page_settings) {
            SCOPED_TRACE(std::string(setting.adapter) + (setting.status_line ? "" : " -n"));
            emu::MachineConfig config;
            config.adapter = *emu::parse_adapter(setting.adapter);
            emu::Machine m(config);
            m.load(image, setting.status_line ? "" : " -n");
            m.recording = false;
            size_t next = 0, pages = 0;
            int expected_top = 0;
            m.on_key_wait = [&](emu::Machine& machine) {
                if (page.top_line != expected_top) {
                    ADD_FAILURE() << "key " << next << " took the viewer to line " << page.top_line
                                  << ", the walk to line " << expected_top;
                    return false;
                }
                const uint16_t top = uint16_t(page.top_line);
                const PageKeys want = scan.page_keys(top, setting);
                EXPECT_EQ(page_markup.key_lock, want.lock) << "top line " << top;
                const std::vector<uint8_t> got(page_markup.hot_key_list,
                                               page_markup.hot_key_list + std::min<int>(page_markup.hot_key_count, 50));
                EXPECT_EQ(got, want.hot_keys) << "top line " << top;
                ++pages;
                if (next == keys.size()) return false;
                const std::optional<uint16_t> to = page_after_key(scan, top, want, keys[next], setting);
                if (to && *to != top) ++(keys[next] == up || keys[next] == down ? arrow_moves : other_moves);
                expected_top = to ? *to : top;
                machine.push_key(keys[next++]);
                return true;
            };
            m.run(viewer_main);
            EXPECT_EQ(m.violation_count(), 0u);
            EXPECT_GT(pages, 10u);
        }
    }
    EXPECT_GT(arrow_moves, 200u);
    EXPECT_GT(other_moves, 200u);
}

namespace {

struct Cli : test_support::QuireFolder {
    Cli() : QuireFolder("trap") {}
    int run(const std::string& args, std::string& err) {
        const test_support::QuireResult r = QuireFolder::run(args);
        err = r.err;
        return r.status;
    }
};

}  // namespace

// pack and check refuse, naming the line of the lock, the page, the
// adapter and the lock; wrap warns and writes, and check then refuses the
// EXE it wrote.
TEST_F(Cli, PackAndCheckRefuseAPageThatCannotBeLeft) {
    std::ofstream(p("doc.txt")) << "~ca\n" << lines(12) << "~c7\n";
    std::string err;
    EXPECT_EQ(run("pack " + p("doc.txt") + " -o " + p("DOC.EXE"), err), 1);
    EXPECT_NE(err.find("doc.txt:1:1: error: \"~ca\" holds the reader on the page that starts at line 1 on cga"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("(also on cga with -n)"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(p("DOC.EXE")));

    EXPECT_EQ(run("check " + p("doc.txt"), err), 1);
    EXPECT_NE(err.find("doc.txt:1:1: error: \"~ca\""), std::string::npos) << err;

    // Lines wrapped by pack: the source line is named, not the image's.
    std::ofstream(p("long.txt")) << lines(3) << std::string(700, 'w') << " ~c3\n";
    EXPECT_EQ(run("pack " + p("long.txt") + " -o " + p("LONG.EXE"), err), 1);
    EXPECT_NE(err.find("long.txt:4:"), std::string::npos) << err;
    EXPECT_NE(err.find("\"~c3\" holds the reader on the page that starts at line 1 on vga: it admits only PgUp"),
              std::string::npos)
        << err;

    EXPECT_EQ(run("image " + p("doc.txt") + " -o " + p("doc.img"), err), 1);
    std::vector<uint8_t> image = packed("~ca x\n");
    std::ofstream(p("x.img"), std::ios::binary).write(reinterpret_cast<const char*>(image.data()), long(image.size()));
    EXPECT_EQ(run("wrap " + p("x.img") + " -o " + p("X.EXE"), err), 0);
    EXPECT_NE(err.find("x.img:1:1: warning: \"~ca\""), std::string::npos) << err;
    EXPECT_EQ(run("check " + p("X.EXE"), err), 1);
    EXPECT_NE(err.find("X.EXE:1:1: error: \"~ca\" holds the reader"), std::string::npos) << err;
    EXPECT_NE(err.find("the same on every adapter"), std::string::npos) << err;
}
