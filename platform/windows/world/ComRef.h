#pragma once
// A COM reference held by a shared_ptr: the deleter releases it. adoptCom takes over the
// reference a COM call handed out (null stays null).
#include <memory>

template <class T>
std::shared_ptr<T> adoptCom(T* object) {
    if (!object) return nullptr;
    return std::shared_ptr<T>(object, [](T* p) { p->Release(); });
}
