#pragma once
namespace lumo::os::winworld {
// Initialises COM on the calling thread the first time it calls into the world, apartment
// model (the window thread of a host keeps an apartment its dialogs can use). A thread that
// already chose another model keeps it. Never done while the library loads: COM must not be
// started under the loader lock.
void EnterComApartment();
}  // namespace lumo::os::winworld
