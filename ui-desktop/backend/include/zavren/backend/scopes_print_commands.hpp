// The print and scopes commands of Pro Lab: `print_export_contact_sheet_pdf` (photo files laid
// out on a one-page PDF), `print_export_cmyk_tiff` (the open photo as its export renders it, as
// a press CMYK TIFF), `print_soft_proof_preview` (the same picture as it would print, with the
// gamut warning) and
// `scopes_render_current` (waveform and vectorscope of the open photo with their statistics).
//
// None of them changes the document, the history, the timeline or the catalogue.
//
// Thread safety: each job takes the state's locks one at a time, only to copy what it reads, and
// develops, converts, encodes and writes with no lock held.
#pragma once

namespace zavren::backend {

class CommandHandlers;

void add_scopes_print_commands(CommandHandlers& handlers);

}  // namespace zavren::backend
