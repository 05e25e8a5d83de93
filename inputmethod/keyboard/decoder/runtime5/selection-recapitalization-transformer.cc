/*
 * Changes the case of the selected text in place, one step per call. The selection is first
 * trimmed and cut to whole spans, which are merged into one; that span keeps its earlier self as
 * the original span. The current text decides the next step, while the original supplies the
 * letters, so mixed case is not lost along the way.
 */
#include "inputmethod/keyboard/decoder/runtime5/selection-recapitalization-transformer.h"

#include <string>
#include <utility>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils-interface.h"
#include "inputmethod/keyboard/decoder/runtime5/selection.h"
#include "inputmethod/keyboard/decoder/runtime5/span-utils.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

SelectionRecapitalizationTransformer::SelectionRecapitalizationTransformer(
    const LanguageUtilsInterface* language_utils)
    : language_utils_(language_utils) {
  // Recapitalize dereferences the pointer without a test, so a null one is stopped here.
  CHECK(language_utils != nullptr) << "'language_utils' Must be non NULL";
}

void SelectionRecapitalizationTransformer::Recapitalize(InputContext* context) {
  if (!span_utils::ContainsNonEmptySelection(*context)) return;
  // A selection that starts at the end of a span or ends at the start of
  // one does not select anything of that span: it stays out of the merge.
  Selection sel = Selection::FromInputContext(*context);
  // With spans "ab" and "cd", a selection from 0:1 to 1:0 becomes 0:1 to 0:2.
  if (sel.end_span_index() > sel.start_span_index() && sel.end_character_index() == 0) {
    const int previous = sel.end_span_index() - 1;
    context->set_end_of_selection_span_index(previous);
    context->set_end_of_selection_character_index(
        span_utils::LengthInCodepoints(context->spans(previous)));
  }
  sel = Selection::FromInputContext(*context);
  if (sel.start_span_index() < sel.end_span_index() &&
      sel.start_character_index() ==
          span_utils::LengthInCodepoints(context->spans(sel.start_span_index()))) {
    context->set_start_of_selection_span_index(sel.start_span_index() + 1);
    context->set_start_of_selection_character_index(0);
  }
  // The selection is a copy of the context's fields and is read again after each change. The end
  // is cut before the start, since a cut at the start would shift the end's offset when both lie
  // in one span: "abcd" selected from 1 to 3 is cut at 3, then at 1.
  sel = Selection::FromInputContext(*context);
  if (sel.EndsInsideSpan(*context)) {
    span_utils::SplitTextSpan(context, sel.end_span_index(), sel.end_character_index());
  }
  sel = Selection::FromInputContext(*context);
  if (sel.StartsInsideSpan(*context)) {
    span_utils::SplitTextSpan(context, sel.start_span_index(), sel.start_character_index());
  }
  sel = Selection::FromInputContext(*context);
  const int index = sel.start_span_index();
  span_utils::MergeSpans(context, index, sel.end_span_index() - index, /*merge_candidates=*/false);

  TextSpan* p = context->mutable_spans(index);
  // The type marks a span that is already in the cycle, whose original must not be overwritten by
  // a recapitalized text. The copy goes through a local because the target lies inside the span
  // being copied.
  if (p->type() != RECAPITALIZED) {
    TextSpan original = *p;
    *p->mutable_original_span() = std::move(original);
    p->set_type(RECAPITALIZED);
  }
  const std::string o = p->original_span().text();
  const std::string t = p->text();
  const LanguageUtilsInterface& u = *language_utils_;
  std::string text;
  // An original "heLLo" goes to "hello", "Hello", "HELLO" and back to "heLLo". An original "Hello"
  // goes to "HELLO", "hello" and back to "Hello". Where the original already has the wanted case,
  // it is used unchanged.
  if (u.IsLowerCase(t)) {
    text = u.IsCapitalized(o) ? o : u.CapitalizeWords(u.ToLower(o));
  } else if (u.IsCapitalized(t)) {
    text = u.IsUpperCase(o) ? o : u.ToUpper(o);
  } else if (u.IsUpperCase(t)) {
    text = u.IsLowerCase(o) || (!u.IsCapitalized(o) && !u.IsUpperCase(o)) ? o : u.ToLower(o);
  } else {
    text = u.IsLowerCase(o) ? o : u.ToLower(o);
  }
  span_utils::ReplaceTextAtSelectionEnd(context, text);
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
