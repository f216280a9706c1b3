// The creative filter commands: `filters_fx_list_catalog` (the looks and effects the "Filters &
// FX" view lists) and `filters_fx_render_thumbnails` (each requested look or effect as a small
// picture of the open photo, an object of id to JPEG data URL).
//
// Thread safety: the catalogue is read-only; the thumbnail job reads the source under its lock
// only to take its handle.
#pragma once

namespace zavren::backend {

class CommandHandlers;

void add_filters_fx_commands(CommandHandlers& handlers);

}  // namespace zavren::backend
