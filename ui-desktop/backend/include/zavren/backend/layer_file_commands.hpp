// The layered-document files of the layers panel: the PSD export and import and the ".zavren"
// project save and load. Saving writes the file (through a temporary name renamed over the
// target) and answers with its size; opening replaces the open document whole (photo
// information, source image, layer document, default settings, a fresh timeline and history)
// and answers with the layers state and the new document's first frame. An image file (png, jpg,
// jpeg, webp, tif, tiff) becomes a new pixel layer on top, stretched to the document's size.
//
// Thread safety: the jobs take the state's locks one at a time; the saves copy the layers (their
// tiles are shared) and write the file without the document's lock.
#pragma once

#include "zavren/backend/dispatcher.hpp"

namespace zavren::backend {

// Adds the command bodies to `handlers`.
void add_layer_file_commands(CommandHandlers& handlers);

}  // namespace zavren::backend
