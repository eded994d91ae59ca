// The table of forms: every compressed form's record (FormRecord.h), in the order of
// QUORVICK_FORM_LIST (TextTypes.h). A form is recognised by the magic number at the
// start of the file, never by its name.
#pragma once

#include <cstddef>

#include "collect/text/FormRecord.h"
#include "collect/text/TextTypes.h"

namespace collect {

// The form of a file that starts with these bytes (FormMagicBytes of them, or the whole
// file when it is shorter): the first form whose magic test takes them; Plain when none
// does.
TextForm RecogniseForm(const unsigned char* head, std::size_t count);

// The record of a compressed form (not Plain).
const FormRecord& FindForm(TextForm form);

// The form's name as messages show it: "gzip", "zstd", ...; "plain".
const char* FormName(TextForm form);

// The build option that gives the form's decoder: "QUORVICK_GZIP" and so on; "" for Plain.
const char* FormOption(TextForm form);

// Whether this build has the form's decoder; always for Plain.
bool FormBuilt(TextForm form);

}  // namespace collect
