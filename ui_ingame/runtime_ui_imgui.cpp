// The runtime menu drawn with Dear ImGui: one centred window with a title
// line, the list of sections and the current page (side by side when wide
// enough), rows with values, steppers and a text field, and a footer with the
// hint, the status line and a "Resume" button. Also the test-engine item
// hooks the installed library calls, which forward to an optional probe.
#include "ui_ingame/runtime_ui_imgui.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ui_ingame/launcher_theme.h"
#include "ui_ingame/runtime_ui.h"

namespace {

using KelvantorV4::runtime_ui_imgui::ItemProbe;
using KelvantorV4::runtime_ui_imgui::LayoutMetrics;

std::atomic<const ItemProbe *> s_probe{nullptr};

constexpr uint32_t kLayoutFill = 1u;

ImVec4 colour(const LauncherTheme &t, int c, float alpha_mul = 1.f) {
  return ImVec4(t.colors[c][0], t.colors[c][1], t.colors[c][2], t.colors[c][3] * alpha_mul);
}
ImU32 colour_u32(const LauncherTheme &t, int c, float alpha_mul = 1.f) {
  return ImGui::ColorConvertFloat4ToU32(colour(t, c, alpha_mul));
}

bool fill_layout(const TarvicRuntimeUi *ui) { return (ui->desc.layout_flags & kLayoutFill) != 0; }

}  // namespace

namespace KelvantorV4::runtime_ui_imgui {

void value_text(const TarvicRuntimeUi *ui, const TarvicRuntimeUiItem *item, char *out, size_t cap) {
  out[0] = '\0';
  if (item->kind == TARVIC_UI_KIND_TEXT) {
    char text[128];
    tarvic_runtime_ui_current_text(ui, item, text, sizeof text);
    std::snprintf(out, cap, "%s", text[0] ? text : "(not set)");
    return;
  }
  if (item->kind == TARVIC_UI_KIND_ACTION) {
    std::snprintf(out, cap, "OPEN");
    return;
  }
  int v = 0;
  if (!tarvic_runtime_ui_current_value(ui, item, &v)) {
    std::snprintf(out, cap, "Unavailable");
    return;
  }
  if (item->kind == TARVIC_UI_KIND_TOGGLE) {
    std::snprintf(out, cap, "%s", v ? "On" : "Off");
    return;
  }
  if (item->kind == TARVIC_UI_KIND_CHOICE && item->labels && item->label_count > 0) {
    const char *label = KelvantorV4::runtime_ui::choice_label(item, v);
    std::snprintf(out, cap, "%s", label ? label : "Unavailable");
    return;
  }
  if (item->id && std::strcmp(item->id, "input.gyro_sensitivity") == 0) {
    std::snprintf(out, cap, "%.2fx", v / 100.0);
    return;
  }
  std::snprintf(out, cap, "%d", v);
}

}  // namespace KelvantorV4::runtime_ui_imgui

namespace {

using KelvantorV4::runtime_ui_imgui::value_text;

// Scrolls the last item to the middle of its window when the selection moved
// since the window last showed it.
void follow_selection(size_t selected) {
  ImGuiStorage *store = ImGui::GetStateStorage();
  const ImGuiID key = ImGui::GetID("##visible-selection");
  if (store->GetInt(key, -1) != static_cast<int>(selected)) {
    ImGui::SetScrollHereY(0.5f);
    store->SetInt(key, static_cast<int>(selected));
  }
}

// Makes a section the current one without changing whether a page shows.
void make_current_section(TarvicRuntimeUi *ui, size_t index) {
  const uint32_t in_section = ui->in_section;
  tarvic_runtime_ui_enter_section(ui, index);
  ui->in_section = in_section;
}

void draw_sections(TarvicRuntimeUi *ui, const LauncherTheme &theme, const LayoutMetrics &m, bool activate) {
  for (size_t i = 0; i < ui->section_count; ++i) {
    ImGui::PushID(static_cast<int>(i));
    const bool current = i == ui->section;
    const bool clicked = ImGui::Selectable(ui->sections[i] ? ui->sections[i] : "", current, 0, ImVec2(0, m.row_height));
    if (current) follow_selection(i);
    if (clicked) {
      if (activate) {
        tarvic_runtime_ui_enter_section(ui, i);
      } else if (!current) {
        make_current_section(ui, i);
      }
    } else if (!current && ImGui::IsItemHovered()) {
      make_current_section(ui, i);
    }
    ImGui::PopID();
  }
}

void select_row(TarvicRuntimeUi *ui, size_t i) {
  ui->row = i;
  ui->in_section = 1;
}

void draw_items(TarvicRuntimeUi *ui, const LauncherTheme &theme, const LayoutMetrics &m, bool fill) {
  const size_t n = tarvic_runtime_ui_page_entry_count(ui);
  const float line = ImGui::GetTextLineHeight();
  for (size_t i = 0; i < n; ++i) {
    char name[96];
    const TarvicRuntimeUiItem *item = tarvic_runtime_ui_page_entry(ui, i, name, sizeof name);
    const bool selected = ui->in_section && ui->row == i;
    ImGui::PushID(static_cast<int>(i));
    if (!item) {
      char label[128];
      std::snprintf(label, sizeof label, "%s  >", name);
      const bool clicked = ImGui::Selectable(label, selected, 0, ImVec2(0, m.row_height));
      if (selected) follow_selection(i);
      if (clicked) {
        select_row(ui, i);
        if (tarvic_runtime_ui_enter_folder(ui, i)) {
          ImGui::PopID();
          return;
        }
      } else if (!selected && ImGui::IsItemHovered()) {
        select_row(ui, i);
      }
      ImGui::PopID();
      continue;
    }

    char value[128];
    value_text(ui, item, value, sizeof value);
    const bool enabled = tarvic_runtime_ui_item_enabled(ui, item) != 0;
    if (!enabled) ImGui::BeginDisabled();

    const float row_w = ImGui::GetContentRegionAvail().x;
    const float wrap_w = std::max(1.f, row_w - 2 * m.inner_padding);
    const bool has_help = item->help && item->help[0];
    float row_h = m.row_height;
    if (has_help) {
      const float help_h = ImGui::CalcTextSize(item->help, nullptr, false, wrap_w).y - line;
      row_h = m.row_height + m.item_spacing + std::max(0.f, help_h);
    }
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const bool clicked =
        ImGui::Selectable("##setting", selected, ImGuiSelectableFlags_AllowOverlap, ImVec2(row_w, row_h));
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 after = ImGui::GetCursorScreenPos();
    if (selected) follow_selection(i);
    if (clicked) {
      select_row(ui, i);
      if (item->kind != TARVIC_UI_KIND_INT) tarvic_runtime_ui_adjust_current(ui, +1, 1, 0);
    } else if (!selected && hovered) {
      select_row(ui, i);
    }
    const bool now_selected = ui->in_section && ui->row == i;

    ImDrawList *dl = ImGui::GetWindowDrawList();
    const float right = top.x + row_w;
    const ImU32 title_col = enabled ? colour_u32(theme, 11) : colour_u32(theme, 12, 0.65f);
    dl->AddText(ImVec2(top.x + m.inner_padding, top.y + m.item_spacing), title_col, item->title ? item->title : "");

    // Steppers of enabled integer items, right-aligned and centred.
    const bool steppers = enabled && item->kind == TARVIC_UI_KIND_INT;
    const float frame_h = ImGui::GetFrameHeight();
    const float step_w = fill ? std::max(76.f, 0.9f * m.row_height) : 38.f;
    const float step_h = fill ? std::max(0.72f * m.row_height, frame_h) : frame_h;
    const float step_gap = fill ? 12.f : 6.f;
    float value_right = right - m.inner_padding;
    if (steppers) value_right = right - m.item_spacing - (2 * step_w + step_gap) - m.inner_padding;

    const bool editing = now_selected && enabled && item->kind == TARVIC_UI_KIND_TEXT && ui->text_editing;
    if (!editing) {
      const ImU32 vcol = now_selected && enabled ? colour_u32(theme, 10) : colour_u32(theme, 12);
      const float vw = ImGui::CalcTextSize(value).x;
      dl->AddText(ImVec2(value_right - vw, top.y + m.item_spacing), vcol, value);
    }
    if (has_help) {
      const ImVec2 at(top.x + m.inner_padding, top.y + m.item_spacing + line + 2);
      dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), at, colour_u32(theme, 12), item->help, nullptr, wrap_w);
    }

    if (editing) {
      const float box_w = fill ? std::clamp(0.42f * row_w, 240.f, 520.f) : 200.f;
      const float box_h = fill ? std::max(0.72f * m.row_height, frame_h) : frame_h;
      const float pad_y = std::max(0.f, (box_h - ImGui::GetFontSize()) * 0.5f);
      ImGui::SetCursorScreenPos(ImVec2(right - m.inner_padding - box_w, top.y + (row_h - box_h) * 0.5f));
      ImGui::SetNextItemWidth(box_w);
      if (!ImGui::IsAnyItemActive()) {
        ImGui::SetWindowFocus();  // the pane's focus scope, so that the request lands
        ImGui::SetKeyboardFocusHere();
      }
      ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, pad_y));
      const bool enter = ImGui::InputText("##edit", ui->text, sizeof ui->text,
                                          ImGuiInputTextFlags_AutoSelectAll | ImGuiInputTextFlags_EnterReturnsTrue);
      ImGui::PopStyleVar();
      if (enter) {
        ui->text[sizeof ui->text - 1] = '\0';
        tarvic_runtime_ui_commit_text(ui, item, ui->text);
        ui->text_editing = 0;
      } else if (ImGui::IsItemDeactivated()) {
        ui->text_editing = 0;
      } else {
        const ImGuiID active = ImGui::GetActiveID();
        if (active != 0 && active != ImGui::GetItemID()) ui->text_editing = 0;
      }
    }
    if (steppers) {
      const float y = top.y + (row_h - step_h) * 0.5f;
      const float x_plus = right - m.item_spacing - step_w;
      const float x_minus = x_plus - step_gap - step_w;
      ImGui::SetCursorScreenPos(ImVec2(x_minus, y));
      if (ImGui::Button("-", ImVec2(step_w, step_h))) {
        select_row(ui, i);
        tarvic_runtime_ui_adjust_current(ui, -1, 0, 0);
      }
      ImGui::SetCursorScreenPos(ImVec2(x_plus, y));
      if (ImGui::Button("+", ImVec2(step_w, step_h))) {
        select_row(ui, i);
        tarvic_runtime_ui_adjust_current(ui, +1, 0, 0);
      }
    }
    if (editing || steppers) {
      ImGui::SetCursorScreenPos(after);
      ImGui::Dummy(ImVec2(0, 0));
    }
    if (!enabled) ImGui::EndDisabled();
    ImGui::PopID();
  }
}

void draw_toast(TarvicRuntimeUi *ui, const LauncherTheme &theme, const LayoutMetrics &m) {
  const ImGuiIO &io = ImGui::GetIO();
  if (!(io.DisplaySize.x > 0 && io.DisplaySize.y > 0)) return;
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, m.window_padding), ImGuiCond_Always, ImVec2(0.5f, 0.f));
  ImGui::SetNextWindowBgAlpha(0.92f * ui->panel_opacity);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, m.window_rounding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(m.window_padding, m.inner_padding));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, colour(theme, 2));
  ImGui::PushStyleColor(ImGuiCol_Border, colour(theme, 10, 0.85f));
  ImGui::PushStyleColor(ImGuiCol_Text, colour(theme, 11));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                 ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoFocusOnAppearing |
                                 ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove;
  if (ImGui::Begin("##tarvic-runtime-ui-toast", nullptr, flags)) {
    if (ui->toast_title[0]) ImGui::TextColored(colour(theme, 10), "%s", ui->toast_title);
    if (ui->toast_title[0] && ui->toast_body[0]) ImGui::Separator();
    if (ui->toast_body[0]) ImGui::TextUnformatted(ui->toast_body);
  }
  ImGui::End();
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar(3);
}

// Counts the status down by the frame time, carrying the fraction.
void count_status(TarvicRuntimeUi *ui, float dt) {
  const float e = (dt > 0 ? dt : 0.f) * 60.f + ui->status_frac;
  if (e >= static_cast<float>(ui->status_ticks)) {
    ui->status_ticks = 0;
    ui->status_frac = 0;
    return;
  }
  const float whole = std::floor(e);
  ui->status_ticks -= static_cast<uint32_t>(whole);
  ui->status_frac = e - whole;
}

void draw_page_head(TarvicRuntimeUi *ui, const LauncherTheme &theme, bool back_to_sections) {
  if (back_to_sections || ui->folder[0]) {
    if (ImGui::SmallButton("< Back")) {
      if (!tarvic_runtime_ui_leave_folder(ui) && back_to_sections) tarvic_runtime_ui_leave_section(ui);
    }
    ImGui::SameLine();
  }
  char title[256];
  tarvic_runtime_ui_page_title(ui, title, sizeof title);
  ImGui::TextColored(colour(theme, 10), "%s", title);
  ImGui::Separator();
}

}  // namespace

namespace KelvantorV4::runtime_ui_imgui {

const ItemProbe *set_item_probe(const ItemProbe *probe) { return s_probe.exchange(probe); }

LayoutMetrics layout_metrics(const TarvicRuntimeUi *ui, float dw, float dh, float font_height) {
  LauncherTheme theme{};
  launcher_theme_by_name(&theme, ui ? ui->desc.platform : nullptr);
  LayoutMetrics m;
  const bool fill = ui && fill_layout(ui);
  const float short_side = std::min(dw, dh);
  const float row = theme.metrics[6] > 0 ? theme.metrics[6] : 44.f;
  m.k = fill ? std::clamp(0.085f * short_side, 92.f, 124.f) / row : 1.f;
  m.item_spacing = theme.metrics[1] * m.k;
  m.inner_padding = theme.metrics[2] * m.k;
  m.window_padding = theme.metrics[3] * m.k;
  m.rounding = theme.metrics[4] * m.k;
  m.window_rounding = theme.metrics[5] * m.k;
  m.row_height = theme.metrics[6] * m.k;
  m.margin = fill ? std::max(20.f, 0.025f * short_side) : 24.f;
  m.max_w = fill ? dw : 1040.f;
  m.max_h = fill ? dh : 680.f;
  m.two_pane_from = fill ? 900.f : 640.f;
  m.window_w = std::min(dw - 2 * m.margin, m.max_w);
  m.window_h = std::min(dh - 2 * m.margin, m.max_h);
  m.scrollbar = fill ? std::max(30.f, 1.5f * m.window_padding) : 0.f;
  if (fill && font_height > 0)
    m.font_scale = std::clamp(std::clamp(0.036f * short_side, 34.f, 48.f) / font_height, 1.f, 4.f);
  m.two_panes = m.window_w >= m.two_pane_from;
  return m;
}

}  // namespace KelvantorV4::runtime_ui_imgui

extern "C" void tarvic_runtime_ui_render_imgui(TarvicRuntimeUi *ui) {
  if (!ui || !ImGui::GetCurrentContext()) return;
  LauncherTheme theme{};
  launcher_theme_by_name(&theme, ui->desc.platform);
  ImGuiIO &io = ImGui::GetIO();
  const float dw = io.DisplaySize.x, dh = io.DisplaySize.y;
  const LayoutMetrics m = KelvantorV4::runtime_ui_imgui::layout_metrics(ui, dw, dh, ImGui::GetFontSize());
  if (!ui->open) {
    if (tarvic_runtime_ui_toast_visible(ui)) draw_toast(ui, theme, m);
    return;
  }
  if (!(dw > 0 && dh > 0)) return;
  const bool fill = fill_layout(ui);

  const int dim = static_cast<int>(std::lround(ui->backdrop_dim * 255.f));
  ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(dw, dh), IM_COL32(0, 0, 0, dim));

  ImGui::SetNextWindowPos(ImVec2(dw * 0.5f, dh * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(m.window_w, m.window_h), ImGuiCond_Always);
  int vars = 0, cols = 0;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, m.window_rounding), ++vars;
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, m.rounding), ++vars;
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, m.rounding), ++vars;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(m.window_padding, m.window_padding)), ++vars;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(m.item_spacing, m.item_spacing)), ++vars;
  if (fill) {
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, m.scrollbar), ++vars;
    ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, m.scrollbar), ++vars;
  }
  const float opacity = ui->panel_opacity;
  ImGui::PushStyleColor(ImGuiCol_WindowBg, colour(theme, 0, 0.98f * opacity)), ++cols;
  ImGui::PushStyleColor(ImGuiCol_ChildBg, colour(theme, 2, 0.96f * opacity)), ++cols;
  ImGui::PushStyleColor(ImGuiCol_Border, colour(theme, 6)), ++cols;
  ImGui::PushStyleColor(ImGuiCol_Text, colour(theme, 11)), ++cols;
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, colour(theme, 12)), ++cols;
  ImGui::PushStyleColor(ImGuiCol_Header, colour(theme, 5)), ++cols;
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, colour(theme, 3)), ++cols;
  ImGui::PushStyleColor(ImGuiCol_HeaderActive, colour(theme, 8)), ++cols;
  ImGui::PushStyleColor(ImGuiCol_Button, colour(theme, 4)), ++cols;
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colour(theme, 5)), ++cols;
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, colour(theme, 8)), ++cols;

  ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                           ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoScrollbar |
                           ImGuiWindowFlags_NoSavedSettings;
  if (!ui->text_editing) flags |= ImGuiWindowFlags_NoNav;
  if (ImGui::Begin("##tarvic-runtime-ui", nullptr, flags)) {
    if (fill) ImGui::SetWindowFontScale(m.font_scale);
    const ImGuiStyle &style = ImGui::GetStyle();

    // Header.
    const char *title = ui->desc.title && ui->desc.title[0] ? ui->desc.title : "Settings";
    ImGui::TextColored(colour(theme, 10), "%s", title);
    if (ui->desc.subtitle && ui->desc.subtitle[0]) {
      const float sw = ImGui::CalcTextSize(ui->desc.subtitle).x;
      ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowWidth() - m.window_padding - sw));
      ImGui::TextDisabled("%s", ui->desc.subtitle);
    }
    ImGui::Separator();

    // Footer measurements.
    char hint[256];
    if (fill) {
      std::snprintf(hint, sizeof hint, "Tap a section or setting");
    } else {
      std::snprintf(hint, sizeof hint, "%s  Select    %s  Back    D-pad / Arrows  Navigate",
                    ui->desc.accept_hint ? ui->desc.accept_hint : "Select",
                    ui->desc.back_hint ? ui->desc.back_hint : "Back");
    }
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float frame_h = ImGui::GetFrameHeight();
    const float text_w = ImGui::CalcTextSize("Resume").x;
    const float resume_w = fill ? std::max(320.f, 2 * m.window_padding + text_w) : 2 * m.window_padding + text_w;
    const float button_h = fill ? std::max(0.82f * m.row_height, frame_h) : frame_h;
    const float button_w = std::min(0.4f * avail.x, resume_w);
    const float hint_w = std::max(1.f, avail.x - button_w - m.item_spacing);
    float text_h = ImGui::CalcTextSize(hint, nullptr, false, hint_w).y;
    if (ui->status_ticks) text_h += ImGui::CalcTextSize(ui->status_text).y + m.item_spacing;
    const float footer_h = std::max(text_h, button_h);
    const float panes_h = std::max(1.f, avail.y - (m.window_padding + footer_h + 2));

    if (m.two_panes) {
      const float sections_w = fill ? std::clamp(0.2f * m.window_w, 280.f, 520.f) : 190.f;
      if (ImGui::BeginChild("##sections", ImVec2(sections_w, panes_h), ImGuiChildFlags_Border))
        draw_sections(ui, theme, m, false);
      ImGui::EndChild();
      ImGui::SameLine();
      if (ImGui::BeginChild("##items", ImVec2(0, panes_h), ImGuiChildFlags_Border)) {
        draw_page_head(ui, theme, false);
        draw_items(ui, theme, m, fill);
      }
      ImGui::EndChild();
    } else {
      if (ImGui::BeginChild("##content", ImVec2(0, panes_h), ImGuiChildFlags_Border)) {
        if (ui->in_section) {
          draw_page_head(ui, theme, true);
          draw_items(ui, theme, m, fill);
        } else {
          draw_sections(ui, theme, m, true);
        }
      }
      ImGui::EndChild();
    }

    ImGui::Separator();
    if (ImGui::BeginChild("##footer", ImVec2(hint_w, footer_h), 0,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
      ImGui::PushStyleColor(ImGuiCol_Text, style.Colors[ImGuiCol_TextDisabled]);
      ImGui::PushTextWrapPos(0.f);
      ImGui::TextUnformatted(hint);
      ImGui::PopTextWrapPos();
      ImGui::PopStyleColor();
      if (ui->status_ticks) {
        ImGui::TextColored(colour(theme, 10), "%s", ui->status_text);
        count_status(ui, io.DeltaTime);
      }
    }
    ImGui::EndChild();
    ImGui::SameLine();
    if (ImGui::Button("Resume", ImVec2(button_w, button_h))) tarvic_runtime_ui_close(ui);
  }
  ImGui::End();
  ImGui::PopStyleColor(cols);
  ImGui::PopStyleVar(vars);

  if (tarvic_runtime_ui_toast_visible(ui)) draw_toast(ui, theme, m);
}

// The test-engine hooks of the installed Dear ImGui.
void ImGuiTestEngineHook_ItemAdd(ImGuiContext *ctx, ImGuiID id, const ImRect &bb, const ImGuiLastItemData *) {
  const ItemProbe *p = s_probe.load();
  if (p && p->item_add) p->item_add(p->user, ctx, id, bb.Min.x, bb.Min.y, bb.Max.x, bb.Max.y);
}

void ImGuiTestEngineHook_ItemInfo(ImGuiContext *ctx, ImGuiID id, const char *label, ImGuiItemStatusFlags flags) {
  const ItemProbe *p = s_probe.load();
  if (p && p->item_info) p->item_info(p->user, ctx, id, label, flags);
}

void ImGuiTestEngineHook_Log(ImGuiContext *, const char *, ...) {}

const char *ImGuiTestEngine_FindItemDebugLabel(ImGuiContext *, ImGuiID) { return nullptr; }
