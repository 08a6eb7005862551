// The report's pieces on their own: the JSON string escaper against a real
// JSON parser, and the standard-error line of a cancel whose message runs
// on over two rows of the screen.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "platform/cp437.h"
#include "platform/dos/dosfault.h"
#include "platform/dos/dosname.h"
#include "platform/dos/drives.h"
#include "platform/dos/hostcause.h"
#include "platform/options.h"
#include "platform/frontends/headless.h"
#include "platform/run/report.h"
#include "support/runs.h"
#include "process.h"

namespace {

TEST(JsonString, EscapesWhatJsonRequiresAndKeepsUtf8) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain", "\"plain\""},
        {"F:\\NET\\", "\"F:\\\\NET\\\\\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\nb\tc\rd\x01\x1b\x7f", "\"a\\nb\\tc\\rd\\u0001\\u001b\\u007f\""},
        {"caf\xc3\xa9 \xe2\x94\x80", "\"caf\xc3\xa9 \xe2\x94\x80\""},   // UTF-8 as it is
        {"\xc2\x9b", "\"\\u009b\""},                                  // a C1 control
        {"\xe2\x80\xae\xe2\x80\x8b\xe2\x80\xa8", "\"\\u202e\\u200b\\u2028\""},   // format, separator
        {"\xf3\xa0\x81\x81", "\"\\udb40\\udc41\""},                     // U+E0041 as a surrogate pair
        {"bad\xff\xc3", "\"bad\xef\xbf\xbd\xef\xbf\xbd\""},             // not UTF-8: U+FFFD
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // a surrogate is not UTF-8
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
    };
    for (const auto& c : cases) EXPECT_EQ(pcemu::json_string(c.in), c.out) << c.out;
    // A name that is not UTF-8 has its bytes beside the text.
    EXPECT_EQ(pcemu::json_name("path", "/s/\xff"), "\"path\": \"/s/\xef\xbf\xbd\", \"path_bytes\": \"2f732fff\"");
    EXPECT_EQ(pcemu::json_name("path", "/s/\\xff"), "\"path\": \"/s/\\\\xff\"");
}

// Every byte value, alone and in the middle of text, gives a string that
// Python's json module reads back: the byte itself for ASCII, U+FFFD for
// the rest, which are not UTF-8 alone.
TEST(JsonString, EveryByteMakesAStringAJsonParserReads) {
    if (!kit::have_program("python3")) GTEST_SKIP() << "python3 is not installed";
    fixtures::TempDir tmp;
    std::string doc = "[";
    for (int b = 0; b < 256; ++b) {
        if (b) doc += ",";
        doc += pcemu::json_string(std::string("<") + static_cast<char>(b) + ">");
    }
    doc += "]";
    { std::ofstream(tmp / "doc.json", std::ios::binary) << doc; }
    auto r = kit::run({"python3", "-c",
                            "import json, sys\n"
                            "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                            "for b, s in enumerate(d):\n"
                            "    want = '<' + (chr(b) if b < 128 else '\\ufffd') + '>'\n"
                            "    assert s == want, (b, s)\n"
                            "print(len(d))\n",
                            tmp / "doc.json"});
    EXPECT_EQ(r.status, 0) << kit::describe(r);
    EXPECT_EQ(r.out, "256\n");
}

std::string g_err, g_out;
void capture(int fd, const std::string& text) { (fd == 2 ? g_err : g_out) += text; }

// A message too long for row 2 runs on into row 3 and pushes the cancel
// line down; the line on standard error is the whole message, then the
// host cause.
TEST(ReportAfterEnd, CancelMessageOverTwoRows) {
    fixtures::Site site;
    std::string rel;
    for (int i = 0; i < 8; ++i) rel += "ABCDEFGH/";
    site.dir(rel);
    site.som(rel + "A.SOM");
    chmod(site.host(rel + "A.SOM").c_str(), 0444);
    g_err.clear();
    g_out.clear();
    pcemu::set_report_sink(capture);
    pcemu::start_report(pcemu::ReportOptions{});
    {
        pcemu::HeadlessPC pc;
        pc.push_keys({pcemu::keys::ENTER});
        EXPECT_EQ(site.run(pc, {}, rel), 1);
        std::string dos = "C:\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\A.SOM";
        EXPECT_EQ(pc.text(2, 4, 19), " TarnsetR canceled ") << "the message takes rows 2 and 3";
        EXPECT_EQ(g_err, "tarnsetr: Cannot open file " + dos + " (" + site.host(rel + "A.SOM") +
                             ": read-only: the owner has no write permission)\n");
        EXPECT_EQ(g_out, "");
    }
    pcemu::set_after_end(nullptr);
    pcemu::set_report_sink(nullptr);
}

// A device error on something that is not a disk cancels at once with
// " Device Error " on the screen; the line says the same, and the report
// still counts what the run had read.
TEST(ReportAfterEnd, DeviceErrorOfANonDisk) {
    fixtures::Site site;
    site.som("A.SOM", 1, "F:\\NET\\");
    site.som("B.SOM", 2, "G:\\PW\\");
    g_err.clear();
    g_out.clear();
    pcemu::set_report_sink(capture);
    pcemu::ReportOptions json;
    json.json = true;
    json.mode = pcemu::RunMode::Set;
    pcemu::start_report(json);
    {
        pcemu::HeadlessPC pc;
        pc.push_keys({pcemu::keys::ENTER});
        pcemu::inject_fault(pcemu::DosCall::Open, 2, pcemu::FaultKind::NotDisk);
        EXPECT_EQ(site.run(pc, {}), 1);
        EXPECT_EQ(pc.text(2, 2, 14), " Device Error ");
        EXPECT_EQ(g_err, "tarnsetr: Device Error\n");
        EXPECT_NE(g_out.find("\"message\": \"Device Error\""), std::string::npos) << g_out;
        EXPECT_NE(g_out.find("\"counts\": {\"files\": 1, \"changed\": 0, \"unchanged\": 1}"), std::string::npos)
            << g_out;
    }
    pcemu::set_after_end(nullptr);
    pcemu::set_report_sink(nullptr);
}

}  // namespace
