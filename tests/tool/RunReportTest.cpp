// The run report beside the program: one whole CSV line per camera and run, a header once,
// fields quoted where they must be, and a report that cannot be written told to the operator
// without changing the run's result.
#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "platform/Utf8FileName.h"
#include "tests/support/BitwiseCrc16.h"
#include "tests/tool/FakeFixture.h"
#include "tool/RunReport.h"

namespace lumo::tool::test {
namespace {

using fake::Camera;
using fake::Sdk;

// Splits one CSV line; quoted fields may hold commas and doubled quotes.
std::vector<std::string> splitCsv(const std::string& line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

std::vector<std::string> readLines(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

class RunReport : public ToolFake {
protected:
    std::filesystem::path reportPath() const { return m_dir / "LumoMP-results.csv"; }
};

TEST_F(RunReport, EachRunAppendsOneWholeLinePerCameraUnderOneHeader) {
    writeIni("[SETTING]\nBinFile=fw.bin\n");
    Sdk::get().addCamera(cam());
    Camera bad = cam();
    bad.corruptAt = 0x0456;
    bad.partNo = "A,\"B";  // a field that must be quoted
    bad.bcd = 0x0210;
    bad.port = "2-1.3";
    bad.serial = "S,N";  // a serial that must be quoted
    Sdk::get().addCamera(bad);
    Sdk::get().addCamera(cam());
    const auto img = makeImage(2048);
    Sdk::get().setImage(img);
    openWindow();
    EXPECT_EQ(dlg->ReportPath(), utf8(reportPath()));
    ASSERT_FALSE(runUpgrade().bSuccess);
    ASSERT_FALSE(runUpgrade().bSuccess);

    // every line ends with its newline: none was left half-written
    std::ifstream raw(reportPath(), std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), '\n');

    const auto lines = readLines(reportPath());
    ASSERT_EQ(lines.size(), 1u + 6u);
    EXPECT_EQ(lines[0], CRunReport::HeaderLine());
    const auto header = splitCsv(lines[0]);
    ASSERT_EQ(header.size(), 20u);
    char crc[16];
    std::snprintf(crc, sizeof crc, "0x%04X", lumo::test::bitwiseCrc16(img.data(), img.size()));
    std::map<std::string, std::vector<std::string>> byCamera;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto f = splitCsv(lines[i]);
        ASSERT_EQ(f.size(), header.size()) << lines[i];
        EXPECT_EQ(f[0].size(), 19u);  // YYYY-MM-DD HH:MM:SS
        EXPECT_FALSE(f[1].empty());   // host
        EXPECT_EQ(f[2], "fw.bin");
        EXPECT_EQ(f[3], "2048");
        EXPECT_EQ(f[4], crc);
        EXPECT_EQ(f[5].size(), 64u);  // the image's SHA-256
        EXPECT_EQ(f[6], "");          // no signature asked
        byCamera[f[7]] = f;
    }
    ASSERT_EQ(byCamera.size(), 3u);
    using Row = std::vector<std::string>;
    const Row ok0 = {"0", "1-1", "", "1234:5678", "0100", "TV5640", "SPI", "65536", "whole erase", "OK", "", ""};
    const Row bad1 = {"1",
                      "2-1.3",
                      "S,N",
                      "1234:5678",
                      "0210",
                      "A,\"B",
                      "SPI",
                      "65536",
                      "whole erase",
                      "FAIL",
                      "verify failed at 0x0456",
                      "0x0456"};
    const Row ok2 = {"2", "1-3", "", "1234:5678", "0100", "TV5640", "SPI", "65536", "whole erase", "OK", "", ""};
    for (const auto* want : {&ok0, &bad1, &ok2}) {
        const auto& f = byCamera[(*want)[0]];
        EXPECT_EQ(Row(f.begin() + 7, f.begin() + 19), *want);
        EXPECT_NE(f[19].find('.'), std::string::npos);  // seconds
    }
}

TEST_F(RunReport, AReportThatCannotBeWrittenIsToldAndTheResultStands) {
    std::filesystem::create_directory(reportPath());  // no file can be opened under this name
    Sdk::get().addCamera(cam());
    Sdk::get().setImage(makeImage(4096));
    openWindow();
    const auto s = runUpgrade();
    EXPECT_TRUE(s.bSuccess);
    EXPECT_EQ(text(IDC_STATIC_STATUS), kStatusReady);
    ASSERT_EQ(layer->boxes.size(), 1u);
    EXPECT_EQ(layer->boxes[0].text.rfind(L"Run report not written: ", 0), 0u);
    EXPECT_NE(layer->boxes[0].text.find(L"LumoMP-results.csv"), std::wstring::npos);
}

// A report of an earlier version has other columns: it is kept whole beside the new one,
// whose rows then line up with their own header.
TEST_F(RunReport, AnEarlierReportWithOtherColumnsIsKeptWholeAside) {
    const std::string earlier = "date_time,host,image,camera,result\n2026-01-01 00:00:00,h,fw.bin,0,OK\n";
    std::ofstream(reportPath(), std::ios::binary) << earlier;
    std::ofstream(m_dir / "LumoMP-results.old.csv", std::ios::binary) << "an even older one\n";
    Sdk::get().addCamera(cam());
    Sdk::get().setImage(makeImage(4096));
    openWindow();
    ASSERT_TRUE(runUpgrade().bSuccess);
    ASSERT_TRUE(runUpgrade().bSuccess);
    auto whole = [](const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(whole(m_dir / "LumoMP-results.old.csv"), "an even older one\n");
    EXPECT_EQ(whole(m_dir / "LumoMP-results.old2.csv"), earlier);
    const auto lines = readLines(reportPath());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], CRunReport::HeaderLine());
    EXPECT_FALSE(std::filesystem::exists(m_dir / "LumoMP-results.old3.csv"));
}

// The report on its own, in a scratch folder of the test.
class RunReportFile : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir =
            std::filesystem::temp_directory_path() / ("lumo-report-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    std::filesystem::path reportPath() const { return m_dir / CRunReport::kFileName; }
    // Appends one row whose serial names it, through a report of its own (a process of its own).
    bool appendRow(const std::string& serial) {
        CRunReport report;
        report.SetPath(lumo::os::pathUtf8(reportPath()));
        MP_CAMERA_RESULT camera;
        camera.szSerial = serial;
        camera.eOutcome = MP_CAMERA_RESULT::Outcome::Ok;
        std::string error;
        return report.Append({"fw.bin", 4096, 0x1234, std::string(64, 'a'), "release 1"}, camera, &error);
    }
    std::filesystem::path m_dir;
};

// A report whose last line lost its newline (an editor, a copy cut short): the next row starts a
// line of its own instead of being glued onto it.
TEST_F(RunReportFile, ARowNeverJoinsALastLineWithoutItsNewline) {
    const std::string earlier = CRunReport::HeaderLine() + "\n2026-01-01 00:00:00,h,fw.bin,4096,0x1234,0,1-1";
    std::ofstream(reportPath(), std::ios::binary) << earlier;
    ASSERT_TRUE(appendRow("S2"));
    const auto lines = readLines(reportPath());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "2026-01-01 00:00:00,h,fw.bin,4096,0x1234,0,1-1");
    EXPECT_EQ(splitCsv(lines[2]).size(), 20u) << lines[2];
    EXPECT_EQ(splitCsv(lines[2])[9], "S2");
}

#if !defined(_WIN32)
// Several LumoMP processes may share one station folder. Each round starts them on a new report
// at once: one header, and every row whole on a line of its own.
TEST_F(RunReportFile, ProcessesSharingTheFolderWriteOneHeaderAndWholeRows) {
    constexpr int kRounds = 20, kWriters = 6, kRows = 5;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::filesystem::remove(reportPath());
        int gate[2];
        ASSERT_EQ(::pipe(gate), 0);
        std::vector<pid_t> writers;
        for (int w = 0; w < kWriters; ++w) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(gate[1]);
                char c;
                while (::read(gate[0], &c, 1) < 0 && errno == EINTR) {
                }  // the gate opens when the parent closes its end
                bool ok = true;
                for (int i = 0; i < kRows; ++i) ok = appendRow(std::to_string(w) + "-" + std::to_string(i)) && ok;
                ::_exit(ok ? 0 : 1);
            }
            writers.push_back(pid);
        }
        ::close(gate[0]);
        ::close(gate[1]);
        for (const pid_t pid : writers) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        const auto lines = readLines(reportPath());
        ASSERT_EQ(lines.size(), 1u + kWriters * kRows);
        EXPECT_EQ(lines[0], CRunReport::HeaderLine());
        std::set<std::string> serials;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const auto f = splitCsv(lines[i]);
            ASSERT_EQ(f.size(), 20u) << lines[i];
            serials.insert(f[9]);
        }
        EXPECT_EQ(serials.size(), static_cast<std::size_t>(kWriters * kRows));
        if (HasFailure()) return;
    }
}
#endif

TEST(RunReportLine, FieldsAreQuotedOnlyWhereTheyMustBe) {
    EXPECT_EQ(CRunReport::Field("plain"), "plain");
    EXPECT_EQ(CRunReport::Field("a,b"), "\"a,b\"");
    EXPECT_EQ(CRunReport::Field("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(CRunReport::Field("two\nlines"), "\"two\nlines\"");
}

}  // namespace
}  // namespace lumo::tool::test
