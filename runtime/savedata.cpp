// Temporary form until the save-data module is built: the title id is recorded.
#include "runtime/savedata.h"

#include <string>

namespace {
std::string savedata_title_id;
}

void runtime_savedata_configure(const char* title_id) {
    savedata_title_id = title_id ? title_id : "";
}
