#include "platform/CameraClaim.h"

#include "platform/windows/Win32.h"

namespace lumo::os {

namespace {

// A named mutex that is only ever held open, never waited for: its existence is the claim.
class CNamedClaim final : public CameraClaim {
public:
    explicit CNamedClaim(HANDLE object) : m_object(object) {}
    ~CNamedClaim() override { ::CloseHandle(m_object); }

private:
    HANDLE m_object;
};

}  // namespace

std::unique_ptr<CameraClaim> claimCamera(const std::wstring& devicePath, std::uint32_t* lastError) {
    const std::wstring name = cameraClaimName(devicePath);
    const HANDLE object = ::CreateMutexW(nullptr, FALSE, name.c_str());
    const DWORD error = ::GetLastError();
    if (!object) {
        // ERROR_ACCESS_DENIED: the object exists and another user's program made it
        if (lastError) *lastError = error == ERROR_ACCESS_DENIED ? ERROR_SHARING_VIOLATION : error;
        return nullptr;
    }
    if (error == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(object);
        if (lastError) *lastError = ERROR_SHARING_VIOLATION;
        return nullptr;
    }
    if (lastError) *lastError = ERROR_SUCCESS;
    return std::make_unique<CNamedClaim>(object);
}

}  // namespace lumo::os
