#pragma once
// The run report of a production line: one CSV line per camera and run, appended to a file
// beside the program. Each line goes to the file in one write on an append-mode descriptor,
// so a crash or a second writer never leaves half a line. Every append holds an advisory lock
// on the whole file (flock, LockFileEx on Windows), so the processes sharing a station folder
// write one header, when the file is new or empty, and each row starts on a line of its own.
// Every row also goes into the station's history where the build keeps one; the history failing
// never stops the CSV line, and is told apart (TakeHistoryError).
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tool/HistoryRow.h"
#include "tool/ResultHistory.h"
#include "tool/RunResult.h"

namespace lumo::tool {

// What the report says about the image of a run.
struct MP_IMAGE_INFO {
    std::string szName;  // file name of the image
    std::uint32_t dwLength = 0;
    std::uint16_t wCrc16 = 0;
    std::string szSha256;          // lower-case hex; empty when unknown
    std::string szTrustedComment;  // of its verified signature; empty when none was asked
};

class CRunReport {
public:
    static constexpr const char* kFileName = "LumoMP-results.csv";
    static constexpr const char* kHistoryFileName = "LumoMP-history.sqlite";

    void SetPath(std::string path);
    const std::string& Path() const { return m_path; }
    // The history beside the CSV (empty path: none); an empty station is the host name.
    void SetHistory(MP_HISTORY_SETUP setup);
    const std::string& HistoryPath() const { return m_history.szPath; }
    // The first reason a row did not reach the history since the last call; empty when all did.
    std::string TakeHistoryError();
    // The same, left for TakeHistoryError.
    std::string HistoryError();
    // What the history did that the operator should know, once (see IResultHistory::TakeNotice).
    std::string TakeHistoryNotice();
    // Rows kept in memory until another process frees the history.
    std::size_t HistoryWaiting();

    // Appends the camera's line; false with the reason when it could not be written whole.
    bool Append(const MP_IMAGE_INFO& image, const MP_CAMERA_RESULT& camera, std::string* error);

    static std::string HeaderLine();
    // The line without its newline; the time and host are given.
    static std::string Line(const std::string& dateTime, const std::string& host, const MP_IMAGE_INFO& image,
                            const MP_CAMERA_RESULT& camera);
    // A CSV field: quoted, with its quotes doubled, when it holds a comma, a quote or a line break;
    // a text that a spreadsheet would take for a formula (it starts with = + - @, a tab or a
    // carriage return) gets a leading ' first.
    static std::string Field(const std::string& value);

private:
    void MoveAsideOtherColumns(int fd);
    bool AppendCsv(const MP_IMAGE_INFO& image, const MP_CAMERA_RESULT& camera, const std::string& dateTime,
                   const std::string& host, std::string* error);
    void AppendHistory(const MP_IMAGE_INFO& image, const MP_CAMERA_RESULT& camera, std::int64_t endMs,
                       const std::string& host);

    std::mutex m_mutex;  // the workers of this process, one at a time on the file
    std::string m_path;
    bool m_headerChecked = false;

    std::mutex m_historyMutex;
    MP_HISTORY_SETUP m_history;
    std::shared_ptr<IResultHistory> m_historyDb;
    std::string m_historyError;
};

}  // namespace lumo::tool
