#include "dense/lapack.hpp"

namespace lapack {

namespace {

Loader loader = nullptr;
bool asked = false;
Routines table;

}  // namespace

void set_loader(Loader new_loader) {
    loader = new_loader;
    asked = false;
    table = Routines{};
}

const Routines* routines() {
    if (!asked && loader != nullptr) {
        Routines found;
        const bool ok = loader(found);
        asked = true;
        if (ok) table = found;
    }
    return table.dgeev != nullptr ? &table : nullptr;
}

}  // namespace lapack
