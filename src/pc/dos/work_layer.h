// The program drive's writable layer: one private directory per run, laid
// over the program's own (read-only) directory, where the work files the
// program makes on its drive (DREXA.$$$) go. It is made with mkdtemp, mode
// 0700, as run-XXXXXX under $XDG_STATE_HOME/drexa (default
// ~/.local/state/drexa); without a usable home, as drexa-run-XXXXXX directly
// under $TMPDIR, else /tmp. It is removed when the drives are unmounted and
// at the process's end. A run holds a lock on its layer for its lifetime, so
// the next run that finds a layer nobody holds (a killed run's) removes it;
// in a shared temporary directory only the user's own private layers older
// than a minute are taken.
//
//   pc::dos::WorkLayer layer;
//   if (!pc::dos::make_work_layer(layer, error)) fail(error);
//   ... layer.path is the overlay of the program drive ...
//   pc::dos::remove_work_layer(layer);
#pragma once

#include <string>

namespace pc::dos {

struct WorkLayer {
  std::string path;  // "" when none is made
  int lock_fd = -1;  // the layer directory, locked while the run lives
  int owner = 0;     // the process that made it (a forked child never removes it)
};

// Makes a fresh layer. On failure returns false with the places tried in `error`.
bool make_work_layer(WorkLayer& layer, std::string& error);

// Removes the layer and everything in it; nothing when there is none.
void remove_work_layer(WorkLayer& layer);

}  // namespace pc::dos
