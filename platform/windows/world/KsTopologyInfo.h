#pragma once
// The filter topology interface of kernel-streaming capture filters. The cross compiler's
// headers do not declare it, so it is declared here from its documented methods, in their
// vtable order; the world calls only get_NumNodes and get_NodeType.
#include "platform/windows/world/WindowsApi.h"

// {720D4AC0-7533-11D0-A5D6-28DB04C10000}
inline constexpr ::GUID kIID_IKsTopologyInfo{
    0x720D4AC0, 0x7533, 0x11D0, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};

struct IKsTopologyInfo : public ::IUnknown {
    virtual ::HRESULT STDMETHODCALLTYPE get_NumCategories(DWORD* numCategories) = 0;
    virtual ::HRESULT STDMETHODCALLTYPE get_Category(DWORD index, ::GUID* category) = 0;
    virtual ::HRESULT STDMETHODCALLTYPE get_NumConnections(DWORD* numConnections) = 0;
    virtual ::HRESULT STDMETHODCALLTYPE get_ConnectionInfo(DWORD index, KSTOPOLOGY_CONNECTION* connection) = 0;
    virtual ::HRESULT STDMETHODCALLTYPE get_NodeName(DWORD nodeId, WCHAR* name, DWORD bufferSize,
                                                     DWORD* nameLength) = 0;
    virtual ::HRESULT STDMETHODCALLTYPE get_NumNodes(DWORD* numNodes) = 0;
    virtual ::HRESULT STDMETHODCALLTYPE get_NodeType(DWORD nodeId, ::GUID* nodeType) = 0;
    virtual ::HRESULT STDMETHODCALLTYPE CreateNodeInstance(DWORD nodeId, REFIID iid, void** object) = 0;
};
