// The library's open-file dialog on Windows is the system's common dialog. Answered here from
// another thread as an operator would (file name typed, then Open or Cancel); it needs a
// display, so it runs with the window tests on the virtual one.
#include <gtest/gtest.h>

#include <chrono>
#include <cwchar>
#include <fstream>
#include <string>
#include <thread>

#include "platform/OpenFileDialog.h"
#include "platform/TextConv.h"
#include "platform/windows/Win32.h"

namespace {

constexpr const wchar_t* kTitle = L"Open firmware image";
constexpr int kOpenButton = 1, kCancelButton = 2;
constexpr int kFileNameCombo = 0x47C, kFileNameEdit = 0x480;  // explorer style, old style

// Waits for the dialog, types the name into it and presses the button.
void answerDialog(const std::wstring& typed, int button) {
    HWND dialog = nullptr;
    for (int i = 0; i < 400 && !dialog; ++i) {
        dialog = ::FindWindowW(L"#32770", kTitle);
        if (!dialog) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(dialog, nullptr) << "the open-file dialog never appeared";
    if (!typed.empty() && !::SetDlgItemTextW(dialog, kFileNameCombo, typed.c_str()))
        ::SetDlgItemTextW(dialog, kFileNameEdit, typed.c_str());
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
}

struct DialogCase {
    const char* name;
    int button;
    bool chosen;
};

class FileDialogTest : public ::testing::TestWithParam<DialogCase> {};

TEST_P(FileDialogTest, TheCommonDialogHandsBackTheChosenPathOrNothing) {
    const DialogCase& c = GetParam();
    lumo::os::installOpenFileChooser(nullptr);  // the system's own dialog
    wchar_t buffer[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, buffer);
    const std::wstring image = std::wstring(buffer) + L"lumo-dialog-\u00e9.bin";
    std::ofstream(lumo::os::toUtf8(image), std::ios::binary) << "image";
    wcscpy(buffer, L"fw.bin");

    lumo::os::OpenFileName ofn;
    ofn.lStructSize = 152;
    ofn.lpstrFilter = {{L"Bin", L"*.bin"}};
    ofn.lpstrFile = buffer;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrTitle = kTitle;
    std::thread operatorAtTheDesk(answerDialog, image, c.button);
    const bool ok = lumo::os::GetOpenFileName(ofn);
    operatorAtTheDesk.join();
    EXPECT_EQ(ok, c.chosen);
    if (c.chosen) {
        EXPECT_EQ(std::wstring(buffer), image);
    } else {
        EXPECT_STREQ(buffer, L"fw.bin");  // the caller's buffer untouched
    }
    ::DeleteFileW(image.c_str());
}

INSTANTIATE_TEST_SUITE_P(Answers, FileDialogTest,
                         ::testing::Values(DialogCase{"Open", kOpenButton, true},
                                           DialogCase{"Cancel", kCancelButton, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
