// The mod option widgets and the refusal note (see the header).
#include "launcher/launcher_option_widgets.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "launcher/display_settings.h"
#include "launcher/launcher_look.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_mod_commit.h"
#include "launcher/launcher_util.h"

const char *const kModOperationFailed = "The mod operation failed.";

namespace {

constexpr size_t kValueSize = sizeof(TarvicLauncherCModOption::value);  // 128
constexpr float kControlX = 260.f, kControlW = 230.f, kHelpWrap = 420.f;

// A fixed-width field read up to its end even without a terminating zero.
std::string field(const char *text, size_t size) { return std::string(text, strnlen(text, size)); }

void copy_string(char *out, size_t size, const std::string &text) {
  if (!out || size == 0) return;
  std::snprintf(out, size, "%s", text.c_str());
}

// The shared text edit: one buffer and the field it belongs to (0: none).
char s_text_edit[kValueSize];
ImGuiID s_text_owner = 0;

struct ModIntegerEditState {
  int64_t value = 0;
  std::string synced;  // the provider's value text the entry last matched
};

std::unordered_map<ImGuiID, ModIntegerEditState> &integer_edits() {
  static auto *edits = new std::unordered_map<ImGuiID, ModIntegerEditState>();  // lives for the process
  return *edits;
}

// Where the choices of an option come from and where a new value goes: a
// feature's slots, or, without a feature id, the package's (providers
// without per-feature support; their options ignore the disabled flag and
// always take the normal layout).
struct OptionTarget {
  LauncherModel *model;
  const char *package_id;
  const char *feature_id;  // null: package options

  bool feature() const { return feature_id != nullptr; }
  // The choice at an index into a cleared record; false when there is none.
  bool choice(const TarvicLauncherCModOption &o, int i, TarvicLauncherCModChoice *c) const {
    const TarvicLauncherCModProvider *p = model->mod_provider;
    const std::string oid = field(o.id, sizeof o.id);
    *c = TarvicLauncherCModChoice{};
    if (!p) return false;
    if (feature())
      return p->feature_choice_get &&
             p->feature_choice_get(p->context, package_id, feature_id, oid.c_str(), i, c) != 0;
    return p->choice_get && p->choice_get(p->context, package_id, oid.c_str(), i, c) != 0;
  }
  // Sends a new value; false when refused or the slot is missing.
  bool send(const TarvicLauncherCModOption &o, const char *value) const {
    const TarvicLauncherCModProvider *p = model->mod_provider;
    const std::string oid = field(o.id, sizeof o.id);
    if (!p) return false;
    if (feature())
      return p->feature_set_option &&
             p->feature_set_option(p->context, package_id, feature_id, oid.c_str(), value) != 0;
    return p->set_option && p->set_option(p->context, package_id, oid.c_str(), value) != 0;
  }
};

std::string choice_preview(const OptionTarget &t, const TarvicLauncherCModOption &option, const std::string &value) {
  for (int i = 0; i < option.choice_count; ++i) {
    TarvicLauncherCModChoice c{};
    if (!t.choice(option, i, &c)) continue;
    if (field(c.value, sizeof c.value) != value) continue;
    const std::string label = field(c.label, sizeof c.label);
    return label.empty() ? field(c.value, sizeof c.value) : label;
  }
  return value;
}

// The choice combo; the picked value goes to `next`.
void draw_choice(const OptionTarget &t, const TarvicLauncherCModOption &option, const std::string &value,
                 std::string *next) {
  const std::string preview = choice_preview(t, option, value);
  if (!ImGui::BeginCombo("##choice", preview.c_str())) return;
  for (int i = 0; i < option.choice_count; ++i) {
    TarvicLauncherCModChoice c{};
    if (!t.choice(option, i, &c)) continue;
    const std::string cv = field(c.value, sizeof c.value);
    const bool selected = cv == value;
    ImGui::PushID(i);
    if (ImGui::Selectable(field(c.label, sizeof c.label).c_str(), selected)) *next = cv;
    if (selected) ImGui::SetItemDefaultFocus();
    ImGui::PopID();
  }
  ImGui::EndCombo();
}

void draw_option_row(const OptionTarget &t, const TarvicLauncherCModOption &option) {
  LauncherModel *model = t.model;
  const std::string value = field(option.value, sizeof option.value);
  const std::string label = field(option.label, sizeof option.label);
  const std::string help = field(option.description, sizeof option.description);
  const bool disabled = t.feature() && option.disabled != 0;
  const bool compact = t.feature() && g_psx_compact_settings;
  const int kind = option.kind >= TARVIC_LAUNCHER_OPTION_BOOL && option.kind <= TARVIC_LAUNCHER_OPTION_TEXT
                       ? option.kind
                       : TARVIC_LAUNCHER_OPTION_INTEGER;
  ImGui::PushID(field(option.id, sizeof option.id).c_str());
  std::string next = value;
  ImGui::BeginDisabled(disabled);
  const bool flag = kind == TARVIC_LAUNCHER_OPTION_BOOL;
  float width = kControlW;
  if (compact && g_th) {
    const float avail = ImGui::GetContentRegionAvail().x;
    width = flag ? ImGui::GetFrameHeight() : std::min(avail - std::min(avail * 0.48f, 190.f), kControlW);
    row_label_right(label.c_str(), *g_th, width);
  } else if (!flag) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(tr(label.c_str()));
    ImGui::SameLine(kControlX);
  }
  if (flag) {
    bool on = value == "true";
    if (ImGui::Checkbox(compact && g_th ? "##boolean" : tr(label.c_str()), &on)) next = on ? "true" : "false";
  } else {
    ImGui::SetNextItemWidth(width);
    char out[kValueSize] = {};
    if (kind == TARVIC_LAUNCHER_OPTION_CHOICE) {
      draw_choice(t, option, value, &next);
    } else if (kind == TARVIC_LAUNCHER_OPTION_TEXT) {
      if (draw_mod_text_option(option, out, sizeof out)) next = out;
    } else if (draw_mod_integer_option(option, out, sizeof out)) {
      next = out;
    }
  }
  if (!help.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(kHelpWrap);
    ImGui::TextUnformatted(tr(help.c_str()));
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
  ImGui::EndDisabled();
  ImGui::PopID();
  if (disabled || next == value) return;
  if (!t.send(option, next.c_str())) mod_note_error(model);
  mod_refresh_bios_after_change(model);
}

}  // namespace

void mod_note_error(LauncherModel *model) {
  if (!model) return;
  const TarvicLauncherCModProvider *p = model->mod_provider;
  const char *text = p && p->error ? p->error(p->context) : nullptr;
  launcher_mod_message_set(model, text && *text ? text : kModOperationFailed);
}

void mod_refresh_bios_after_change(LauncherModel *model) {
  if (model && launcher_model_bios_applies(model) && model->bios_verify) launcher_model_refresh_bios_status(model);
}

bool draw_mod_text_option(const TarvicLauncherCModOption &option, char *out, size_t out_size) {
  const ImGuiID id = ImGui::GetID("##text");
  // Only the field being edited uses the shared buffer; every other field
  // shows its current value from a buffer of its own, so drawing them never
  // disturbs what is being typed.
  char shown[kValueSize];
  // A field that lost its activity without being seen to (it was not drawn
  // for a frame) gives the buffer up.
  if (s_text_owner == id && ImGui::GetActiveID() != id) s_text_owner = 0;
  const bool owner = s_text_owner == id;
  if (!owner) copy_string(shown, sizeof shown, field(option.value, sizeof option.value));
  char *buffer = owner ? s_text_edit : shown;
  ImGui::InputText("##text", buffer, kValueSize);
  if (ImGui::IsItemActivated()) {
    if (!owner) std::memcpy(s_text_edit, shown, sizeof s_text_edit);
    s_text_owner = id;
  }
  bool committed = false;
  if (ImGui::IsItemDeactivatedAfterEdit()) {
    copy_string(out, out_size, buffer);
    committed = out && out_size;
  }
  if (ImGui::IsItemDeactivated() && s_text_owner == id) s_text_owner = 0;
  return committed;
}

int64_t mod_integer_value(const TarvicLauncherCModOption &option, const char *text) {
  const std::string value = text ? field(text, kValueSize) : std::string();
  int64_t parsed = 0;
  if (!value.empty()) {
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(value.c_str(), &end, 10);
    parsed = (errno == ERANGE || end == value.c_str() || *end != '\0') ? option.min : static_cast<int64_t>(v);
  }
  return std::clamp(parsed, option.min, std::max(option.min, option.max));
}

int64_t mod_integer_commit_value(const TarvicLauncherCModOption &option, int64_t value) {
  const int64_t lo = option.min, hi = std::max(option.min, option.max);
  value = std::clamp(value, lo, hi);
  const int64_t step = option.step >= 2 ? option.step : 1;
  // The distance from the minimum, unsigned: it cannot overflow for any
  // value inside the range.
  const uint64_t from_min = static_cast<uint64_t>(value) - static_cast<uint64_t>(lo);
  return static_cast<int64_t>(static_cast<uint64_t>(value) - from_min % static_cast<uint64_t>(step));
}

bool draw_mod_integer_option(const TarvicLauncherCModOption &option, char *out, size_t out_size) {
  const std::string text = field(option.value, sizeof option.value);
  const ImGuiID id = ImGui::GetID("##integer");
  ModIntegerEditState &entry = integer_edits()[id];
  if (entry.synced != text) {
    entry.value = mod_integer_value(option, text.c_str());
    entry.synced = text;
  }
  const int64_t step = option.step >= 2 ? option.step : 1;
  const bool changed = ImGui::InputScalar("##integer", ImGuiDataType_S64, &entry.value, &step, nullptr, "%lld");
  // The number field's own identifier equals the widget's from outside; a
  // change while it is not the active item came from a step button.
  const bool typing = ImGui::GetActiveID() == id;
  if (!ImGui::IsItemDeactivatedAfterEdit() && !(changed && !typing)) return false;
  entry.value = mod_integer_commit_value(option, entry.value);
  char committed[32];
  std::snprintf(committed, sizeof committed, "%lld", static_cast<long long>(entry.value));
  entry.synced = committed;
  copy_string(out, out_size, committed);
  return out && out_size;
}

void draw_mod_feature_option(LauncherModel *model, const TarvicLauncherCModFeature &feature,
                             const TarvicLauncherCModOption &option) {
  if (!model) return;
  const std::string package = field(feature.package_id, sizeof feature.package_id);
  const std::string id = field(feature.id, sizeof feature.id);
  draw_option_row(OptionTarget{model, package.c_str(), id.c_str()}, option);
}

void draw_mod_package_option(LauncherModel *model, const TarvicLauncherCModPackage &package,
                             const TarvicLauncherCModOption &option) {
  if (!model) return;
  const std::string id = field(package.id, sizeof package.id);
  draw_option_row(OptionTarget{model, id.c_str(), nullptr}, option);
}
