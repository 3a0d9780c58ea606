// Save data.
#pragma once

// The title id under which the game's save data lives.
void runtime_savedata_configure(const char* title_id);
