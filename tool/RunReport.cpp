#include "tool/RunReport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include "platform/windows/PosixOnWindows.h"
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "platform/Utf8FileName.h"
#include "tool/ResultText.h"

namespace lumo::tool {
namespace {

std::string hex4(unsigned v) {
    char s[16];
    std::snprintf(s, sizeof s, "%04X", v & 0xFFFFu);
    return s;
}

std::string localDateTime() {
    const std::time_t now = std::time(nullptr);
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

}  // namespace

void CRunReport::SetPath(std::string path) {
    std::lock_guard lock(m_mutex);
    m_path = std::move(path);
}

std::string CRunReport::Field(const std::string& value) {
    if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string CRunReport::HeaderLine() {
    return "date_time,host,image,image_length,image_crc16,camera,port,serial,vid_pid,release,part_no,rom_type,"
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
    for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "," : "") + Field(fields[i]);
    return line;
}

// A report of an earlier version has other columns: rows of this one would not line up with its
// header. It is kept whole under another name, and this version starts a file of its own.
void CRunReport::MoveAsideOtherColumns() {
    const int fd = lumo::os::openUtf8(m_path, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return;
    const std::string header = HeaderLine();
    std::string first(header.size() + 2, '\0');
    ssize_t n;
    do {
        n = ::read(fd, first.data(), first.size());
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return;  // empty or unreadable: the append says what is wrong
    first.resize(static_cast<std::size_t>(n));
    if (first.rfind(header + "\n", 0) == 0 || first.rfind(header + "\r\n", 0) == 0) return;
    const std::string stem = m_path.size() > 4 && m_path.compare(m_path.size() - 4, 4, ".csv") == 0
                                 ? m_path.substr(0, m_path.size() - 4)
                                 : m_path;
    for (int i = 1; i < 1000; ++i) {
        const std::string aside = stem + ".old" + (i == 1 ? "" : std::to_string(i)) + ".csv";
        std::error_code ec;
        if (std::filesystem::exists(lumo::os::utf8Path(aside), ec) || ec) continue;
        std::filesystem::rename(lumo::os::utf8Path(m_path), lumo::os::utf8Path(aside), ec);
        if (!ec) m_movedAside = aside;
        return;
    }
}

bool CRunReport::Append(const MP_IMAGE_INFO& image, const MP_CAMERA_RESULT& camera, std::string* error) {
    const std::string line = Line(localDateTime(), hostName(), image, camera) + "\n";
    std::lock_guard lock(m_mutex);
    if (!m_headerChecked) {
        m_headerChecked = true;
        MoveAsideOtherColumns();
    }
    const int fd = lumo::os::openUtf8(m_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok && error) *error = std::strerror(errno);
    if (ok && st.st_size == 0) ok = writeWhole(fd, HeaderLine() + "\n", error);
    if (ok) ok = writeWhole(fd, line, error);
    if (::close(fd) != 0 && ok) {
        if (error) *error = std::strerror(errno);
        ok = false;
    }
    return ok;
}

}  // namespace lumo::tool
