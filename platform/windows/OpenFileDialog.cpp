#include "platform/OpenFileDialog.h"

namespace lumo::os {

// The common file dialog comes with the Windows window; until then only an installed chooser
// answers and the dialog is otherwise cancelled.
bool systemFileChooser(const std::wstring&, const OpenFileName&, std::wstring*) {
    return false;
}

}  // namespace lumo::os
