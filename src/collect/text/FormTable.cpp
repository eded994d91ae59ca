// The table is made from QUORVICK_FORM_LIST: for each form, the accessor of its record
// (<Name>Form(), in <Name>Form.cpp), in the enumerators' order.
#include "collect/text/FormTable.h"

namespace collect {

#define QUORVICK_FORM_RECORD(name) const FormRecord& name##Form();
QUORVICK_FORM_LIST(QUORVICK_FORM_RECORD)
#undef QUORVICK_FORM_RECORD

namespace {

using Record = const FormRecord& (*)();

#define QUORVICK_FORM_ENTRY(name) name##Form,
constexpr Record Records[] = {QUORVICK_FORM_LIST(QUORVICK_FORM_ENTRY)};
#undef QUORVICK_FORM_ENTRY
constexpr std::size_t FormCount = sizeof Records / sizeof Records[0];

}  // namespace

TextForm RecogniseForm(const unsigned char* head, std::size_t count) {
  for (std::size_t i = 0; i < FormCount; ++i) {
    if (Records[i]().Magic(head, count)) return static_cast<TextForm>(i + 1);
  }
  return TextForm::Plain;
}

const FormRecord& FindForm(TextForm form) { return Records[static_cast<std::size_t>(form) - 1](); }

const char* FormName(TextForm form) { return form == TextForm::Plain ? "plain" : FindForm(form).Name; }

const char* FormOption(TextForm form) { return form == TextForm::Plain ? "" : FindForm(form).Option; }

bool FormBuilt(TextForm form) { return form == TextForm::Plain || FindForm(form).Stream != nullptr; }

}  // namespace collect
