// The table of the forms this build decodes. The build lists their records in
// QUORVICK_STREAM_FORMS and QUORVICK_WHOLE_FORMS (names each followed by a comma), one
// for each library it found (cmake/QuorvickDecoders.cmake); a test build may list fewer.
#include "collect/text/DecoderForms.h"

#ifndef QUORVICK_STREAM_FORMS
#define QUORVICK_STREAM_FORMS
#endif
#ifndef QUORVICK_WHOLE_FORMS
#define QUORVICK_WHOLE_FORMS
#endif
#ifndef QUORVICK_UNIT_FORMS
#define QUORVICK_UNIT_FORMS
#endif

namespace collect {

namespace {

using StreamRecord = const StreamForm& (*)();
using WholeRecord = const WholeForm& (*)();

constexpr StreamRecord StreamForms[] = {QUORVICK_STREAM_FORMS nullptr};
constexpr WholeRecord WholeForms[] = {QUORVICK_WHOLE_FORMS nullptr};
using UnitRecord = const UnitForm& (*)();
struct UnitEntry {
  TextForm Form;
  UnitRecord Record;
};
#define QUORVICK_UNIT(form, record) UnitEntry{TextForm::form, record},
constexpr UnitEntry UnitForms[] = {QUORVICK_UNIT_FORMS UnitEntry{TextForm::Plain, nullptr}};
#undef QUORVICK_UNIT

}  // namespace

const StreamForm* FindStreamForm(TextForm form) {
  for (StreamRecord record : StreamForms) {
    if (record != nullptr && record().Form == form) return &record();
  }
  return nullptr;
}

const UnitForm* FindUnitForm(TextForm form) {
  // A unit form serves only where the stream form of its form is in the table too.
  if (FindStreamForm(form) == nullptr) return nullptr;
  for (const UnitEntry& entry : UnitForms) {
    if (entry.Record != nullptr && entry.Form == form) return &entry.Record();
  }
  return nullptr;
}

const WholeForm* FindWholeForm(TextForm form) {
  for (WholeRecord record : WholeForms) {
    if (record != nullptr && record().Form == form) return &record();
  }
  return nullptr;
}

}  // namespace collect
