#pragma once
// The dialog layer on the Win32 window: its controls through the dialog item calls, message
// boxes owned by the window, and the window thread through sent and posted messages.
#include <string>

#include "tool/DialogLayer.h"
#include "tool/win32/Win32Window.h"

namespace lumo::tool {

class CWin32DialogLayer final : public IDialogLayer {
public:
    // Construct on the window thread. modulePath stands for the program's path when given.
    explicit CWin32DialogLayer(CWin32Window& window, std::wstring modulePath = {});

    std::wstring GetModuleFileName() override;
    void SetWindowText(const std::wstring& title) override;
    void SetDlgItemText(int id, const std::wstring& text) override;
    void EnableDlgItem(int id, bool enable) override;
    bool IsDlgButtonChecked(int id) override;
    void CheckDlgButton(int id, bool checked) override;
    void SetItemFont(int id, const std::wstring& face, int pointTenths) override;
    void SetProgressRange(int low, int high) override;
    void SetProgressPos(int pos) override;
    void EnableSystemMenuClose(bool enable) override;
    void MessageBox(const std::wstring& text, const std::wstring& caption, MsgIcon icon) override;
    void ShowRunResults(const MP_RUN_SUMMARY& summary) override;

    void* NoticeWindow() override { return m_window.Hwnd(); }

    bool IsWindowThread() override { return m_window.Calls().IsWindowThread(); }
    void CallOnWindowThread(const std::function<void()>& fn) override { m_window.Calls().Call(fn); }
    void PostToWindowThread(std::function<void()> fn) override { m_window.Calls().Post(std::move(fn)); }
    void ServeCallsUntil(const std::function<bool()>& done) override { m_window.Calls().ServeCallsUntil(done); }
    void WakeWindowThread() override { m_window.Calls().Wake(); }

    // Unattended (a screenshot run that nobody watches): message boxes print "caption: text"
    // on stderr instead of waiting for an operator.
    void SetUnattended(bool unattended) { m_unattended = unattended; }

private:
    CWin32Window& m_window;
    std::wstring m_modulePath;
    bool m_unattended = false;
};

}  // namespace lumo::tool
