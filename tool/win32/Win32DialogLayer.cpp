/*
 * Carries out the dialog layer's calls on a CWin32Window, mostly through Win32 calls on the
 * window's handle and a control id. Fonts, the Close item and the run results go to the window's
 * own methods. The layer holds a module path that overrides the program's path, and an unattended
 * mode that sends message boxes to stderr.
 */
#include "tool/win32/Win32DialogLayer.h"

#include <cstdio>

#include "platform/ExePath.h"
#include "platform/TextConv.h"
#include "tool/ControlIds.h"

namespace lumo::tool {

CWin32DialogLayer::CWin32DialogLayer(CWin32Window& window, std::wstring modulePath)
    : m_window(window), m_modulePath(std::move(modulePath)) {}

std::wstring CWin32DialogLayer::GetModuleFileName() {
    // An empty path means none was given, so the running program's path is used, converted from
    // UTF-8.
    if (!m_modulePath.empty()) return m_modulePath;
    return lumo::os::fromUtf8(lumo::os::GetModuleFileName());
}

void CWin32DialogLayer::SetWindowText(const std::wstring& title) {
    ::SetWindowTextW(m_window.Hwnd(), title.c_str());
}

void CWin32DialogLayer::SetDlgItemText(int id, const std::wstring& text) {
    ::SetDlgItemTextW(m_window.Hwnd(), id, text.c_str());
}

void CWin32DialogLayer::EnableDlgItem(int id, bool enable) {
    ::EnableWindow(m_window.Control(id), enable ? TRUE : FALSE);
}

bool CWin32DialogLayer::IsDlgButtonChecked(int id) {
    return ::IsDlgButtonChecked(m_window.Hwnd(), id) == BST_CHECKED;
}

void CWin32DialogLayer::CheckDlgButton(int id, bool checked) {
    // Setting the state is no click: no handler runs.
    ::CheckDlgButton(m_window.Hwnd(), id, checked ? BST_CHECKED : BST_UNCHECKED);
}

void CWin32DialogLayer::SetItemFont(int id, const std::wstring& face, int pointTenths) {
    m_window.SetControlFont(id, face, pointTenths);
}

// PBM_SETRANGE32 takes low and high as full ints, so a high above 65535 is kept.
void CWin32DialogLayer::SetProgressRange(int low, int high) {
    ::SendDlgItemMessageW(m_window.Hwnd(), IDC_PROGRESS, PBM_SETRANGE32, static_cast<WPARAM>(low), high);
}

void CWin32DialogLayer::SetProgressPos(int pos) {
    ::SendDlgItemMessageW(m_window.Hwnd(), IDC_PROGRESS, PBM_SETPOS, static_cast<WPARAM>(pos), 0);
}

void CWin32DialogLayer::EnableSystemMenuClose(bool enable) {
    m_window.SetCloseEnabled(enable);
}

void CWin32DialogLayer::MessageBox(const std::wstring& text, const std::wstring& caption, MsgIcon icon) {
    // Unattended, nobody can click OK, so the message is printed as "caption: text" in UTF-8 and
    // the call returns at once.
    if (m_unattended) {
        std::fprintf(stderr, "%s: %s\n", lumo::os::toUtf8(caption).c_str(), lumo::os::toUtf8(text).c_str());
        return;
    }
    const UINT style = icon == MsgIcon::Stop ? MB_ICONHAND : MB_ICONEXCLAMATION;  // with the OK button
    ::MessageBoxW(m_window.Hwnd(), text.c_str(), caption.c_str(), style);
}

void CWin32DialogLayer::ShowRunResults(const MP_RUN_SUMMARY& summary) {
    m_window.ShowRunResults(summary);
}

}  // namespace lumo::tool
