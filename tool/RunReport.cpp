#include "tool/RunReport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include "platform/windows/PosixOnWindows.h"
#else
#include <sys/file.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <utility>

#include "common/trace/DEdura.h"
#include "platform/Utf8FileName.h"
#include "tool/ResultText.h"

namespace lumo::tool {
namespace {

std::string hex4(unsigned v) {
    char s[16];
    std::snprintf(s, sizeof s, "%04X", v & 0xFFFFu);
    return s;
}

// The local time of ms since 1970, to the second (what the CSV's date_time says).
std::string localDateTime(std::int64_t ms) {
    const std::time_t now = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    std::tm local{};
    char s[32] = "";
    if (::localtime_r(&now, &local) != nullptr) std::strftime(s, sizeof s, "%Y-%m-%d %H:%M:%S", &local);
    return s;
}

std::string hostName() {
    char name[256] = "";
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

// One write() of the whole text on an append-mode descriptor.
bool writeWhole(int fd, const std::string& text, std::string* error) {
    ssize_t n;
    do {
        n = ::write(fd, text.data(), text.size());
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(text.size())) return true;
    if (error) *error = n < 0 ? std::strerror(errno) : "short write";
    return false;
}

long long readAt(int fd, void* buffer, std::size_t length, long long offset) {
    long long n;
    do {
        n = ::pread(fd, buffer, length, offset);
    } while (n < 0 && errno == EINTR);
    return n;
}

// Copies the whole of from (read by offset, its position left alone) to the end of to.
bool copyWhole(int from, int to) {
    char buffer[16384];
    for (long long at = 0;;) {
        const long long n = readAt(from, buffer, sizeof buffer, at);
        if (n < 0) return false;
        if (n == 0) return true;
        if (!writeWhole(to, std::string(buffer, static_cast<std::size_t>(n)), nullptr)) return false;
        at += n;
    }
}

// Waits for the exclusive lock on the whole file, held by one process of the folder at a time.
bool lockWhole(int fd, std::string* error) {
    int r;
    do {
        r = ::flock(fd, LOCK_EX);
    } while (r != 0 && errno == EINTR);
    if (r == 0) return true;
    if (error) *error = std::string("cannot lock the report: ") + std::strerror(errno);
    return false;
}

}  // namespace

void CRunReport::SetPath(std::string path) {
    std::lock_guard lock(m_mutex);
    m_path = std::move(path);
}

std::string CRunReport::Field(const std::string& text) {
    // A spreadsheet reads a cell that starts with one of these as a formula (and runs it): such a
    // cell keeps its text behind a leading quote. No number of the report starts with one.
    const bool formula = !text.empty() && std::strchr("=+-@\t\r", text[0]) != nullptr;
    const std::string value = formula ? "'" + text : text;
    if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string CRunReport::HeaderLine() {
    return "date_time,host,image,image_length,image_crc16,image_sha256,image_trusted_comment,camera,port,serial,vid_"
           "pid,release,part_no,rom_type,"
           "rom_size,plan,result,reason,first_bad_address,seconds";
}

std::string CRunReport::Line(const std::string& dateTime, const std::string& host, const MP_IMAGE_INFO& image,
                             const MP_CAMERA_RESULT& c) {
    // A line of its own (no worker served a camera there) has no camera data to report.
    const bool served = c.bServed;
    const std::vector<std::string> fields = {
        dateTime,
        host,
        image.szName,
        std::to_string(image.dwLength),
        "0x" + hex4(image.wCrc16),
        image.szSha256,
        image.szTrustedComment,
        served ? std::to_string(c.bDevIdx) : std::string(),
        c.szPort,
        c.szSerial,
        served ? hex4(c.wVid) + ":" + hex4(c.wPid) : std::string(),
        served ? hex4(c.wBcdDevice) : std::string(),
        c.szPartNo,
        served ? RomTypeText(c.dwRomSize) : std::string(),
        served ? std::to_string(c.dwRomSize) : std::string(),
        c.szPlan,
        OutcomeText(c.eOutcome),
        c.szReason,
        c.dwBadAddr ? "0x" + hex4(*c.dwBadAddr) : std::string(),
        ResultSeconds(c),
    };
    std::string line;
    // Texts from outside (a camera's serial, a program's name) may be any bytes: the report is UTF-8.
    for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "," : "") + Field(ValidText(fields[i]));
    return line;
}

// A report of an earlier version has other columns: rows of this one would not line up with its
// header. Its bytes are copied whole to a free name and the report is emptied, so this version
// starts afresh in the same file: the other writers of the folder may hold it open, waiting for
// its lock, and must find the new report there (a rename would leave them the old one, and
// Windows refuses to rename a file others hold open). Called with the file's lock held.
void CRunReport::MoveAsideOtherColumns(int fd) {
    const std::string header = HeaderLine();
    std::string first(header.size() + 2, '\0');
    const auto n = readAt(fd, first.data(), first.size(), 0);
    if (n <= 0) return;  // empty or unreadable: the append says what is wrong
    first.resize(static_cast<std::size_t>(n));
    if (first.rfind(header + "\n", 0) == 0 || first.rfind(header + "\r\n", 0) == 0) return;
    const std::string stem = m_path.size() > 4 && m_path.compare(m_path.size() - 4, 4, ".csv") == 0
                                 ? m_path.substr(0, m_path.size() - 4)
                                 : m_path;
    for (int i = 1; i < 1000; ++i) {
        const std::string aside = stem + ".old" + (i == 1 ? "" : std::to_string(i)) + ".csv";
        const int out = lumo::os::openUtf8(aside, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (out < 0) {
            if (errno == EEXIST) continue;
            return;
        }
        const bool copied = copyWhole(fd, out);
        // The report is emptied only once its copy is whole; otherwise the copy goes again.
        const bool closed = ::close(out) == 0;
        if (!closed || !copied || ::ftruncate(fd, 0) != 0) {
            std::error_code ec;
            std::filesystem::remove(lumo::os::utf8Path(aside), ec);
        }
        return;
    }
}

void CRunReport::SetHistory(MP_HISTORY_SETUP setup) {
    std::lock_guard lock(m_historyMutex);
    if (setup.szStation.empty()) setup.szStation = hostName().empty() ? "station" : hostName();
    m_history = std::move(setup);
    m_historyDb = m_history.szPath.empty() ? nullptr : OpenResultHistory(m_history.szPath);
    if (m_historyDb) m_historyDb->Prepare();
}

std::string CRunReport::TakeHistoryError() {
    std::lock_guard lock(m_historyMutex);
    return std::exchange(m_historyError, std::string());
}

std::string CRunReport::HistoryError() {
    std::lock_guard lock(m_historyMutex);
    return m_historyError;
}

std::string CRunReport::TakeHistoryNotice() {
    std::shared_ptr<IResultHistory> history;
    {
        std::lock_guard lock(m_historyMutex);
        history = m_historyDb;
    }
    return history ? history->TakeNotice() : std::string();
}

std::size_t CRunReport::HistoryWaiting() {
    std::shared_ptr<IResultHistory> history;
    {
        std::lock_guard lock(m_historyMutex);
        history = m_historyDb;
    }
    return history ? history->Waiting() : 0;
}

bool CRunReport::Append(const MP_IMAGE_INFO& image, const MP_CAMERA_RESULT& camera, std::string* error) {
    // One time and one host for both records of the camera.
    const std::int64_t nowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const std::string host = hostName();
    // The CSV line first: it is the record every station has; the history follows whatever
    // became of it.
    const bool ok = AppendCsv(image, camera, localDateTime(nowMs), host, error);
    AppendHistory(image, camera, nowMs, host);
    return ok;
}

void CRunReport::AppendHistory(const MP_IMAGE_INFO& image, const MP_CAMERA_RESULT& camera, std::int64_t endMs,
                               const std::string& host) {
    std::shared_ptr<IResultHistory> history;
    MP_HISTORY_SETUP setup;
    {
        std::lock_guard lock(m_historyMutex);
        history = m_historyDb;
        setup = m_history;
    }
    if (!history) return;
    // Outside the lock: cameras ending at once share the history's next commit.
    std::string error;
    if (history->Append(HistoryRow(setup, image, camera, endMs, host), &error)) return;
    XTRACE(4)("history not written: %s XXXXXXXXXX", error.c_str());
    std::lock_guard lock(m_historyMutex);
    if (m_historyError.empty()) m_historyError = error.empty() ? "not written" : error;
}

bool CRunReport::AppendCsv(const MP_IMAGE_INFO& image, const MP_CAMERA_RESULT& camera, const std::string& dateTime,
                           const std::string& host, std::string* error) {
    const std::string line = Line(dateTime, host, image, camera) + "\n";
    std::lock_guard lock(m_mutex);  // the workers of this process
    const int fd = lumo::os::openUtf8(m_path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    // Other processes may share the station folder: the look at the header and the last byte
    // and the append that depends on it are one step for all of them.
    bool ok = lockWhole(fd, error);
    if (ok && !m_headerChecked) {
        m_headerChecked = true;
        MoveAsideOtherColumns(fd);
    }
    struct stat st {};
    if (ok && ::fstat(fd, &st) != 0) {
        if (error) *error = std::strerror(errno);
        ok = false;
    }
    std::string text;
    if (ok && st.st_size == 0) {
        text = HeaderLine() + "\n";
    } else if (ok) {
        // A last line without its newline (an editor, a copy cut short) would get this row glued on.
        char last = '\n';
        if (readAt(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') text = "\n";
    }
    if (ok) ok = writeWhole(fd, text + line, error);
    ::flock(fd, LOCK_UN);  // Windows releases a closed handle's locks only some time later
    if (::close(fd) != 0 && ok) {
        if (error) *error = std::strerror(errno);
        ok = false;
    }
    return ok;
}

}  // namespace lumo::tool
