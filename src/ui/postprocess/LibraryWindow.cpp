// The Library's frame, its header and filters, and the drawing of the results tree.
#include "ui/postprocess/LibraryWindow.h"

#include "app/toolkit/Icons.h"
#include "app/toolkit/LabelText.h"
#include "app/toolkit/ScrollAreas.h"
#include "app/toolkit/Theme.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"
#include "offline/PostProcessController.h"
#include "offline/TaskQueue.h"
#include "project/ProjectController.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace quorvel {
namespace {

// Draws one frame of the take browser from shared snapshots of the project's takes, its characters
// and the task queue. RenderTakesTab fixes the order: snapshots, header, filters, rows, the wanted
// row, the table, the selection's summary, then following, details and the delete confirmation.
// The rows are one flat list that stands for the tree, and they hold plain pointers into the
// snapshots; the summary in turn points into the rows. Both are cached behind small source keys,
// so code that changes what they depend on must also change a key or serial. Clicks in the table
// change the selection and the expansion sets, and a changed expansion reaches the rows on the
// next frame.
const ImVec4 kGoodColour(1.0f, 0.78f, 0.25f, 1.0f);
const ImVec4 kNgColour(1.0f, 0.35f, 0.35f, 1.0f);

// "-" for an actor without a name.
const char* ShownName(const TakeActorEntry& actor) {
  // The pointer leads into the entry's own string, so it may be used only while the entry lives.
  return actor.name.empty() ? "-" : actor.name.c_str();
}

// A row's label in its parts: the glyph, the word that tells its kind, and the names that tell
// it from its neighbours.
struct RowLabelParts {
  // Must not be null, because Whole reads its first character to tell whether there is a glyph.
  const char* glyph = "";
  std::string word;
  std::string names;

  std::string Whole() const {
    // Without a word, a take named "T01" gives just "T01", and a character gives its glyph, a
    // space and its label. With a word, the parts become glyph, space, word, dot, names.
    if (word.empty()) return *glyph != 0 ? std::string(glyph) + " " + names : names;
    return std::string(glyph) + " " + word + kDot + names;
  }
  static constexpr const char* kDot = " \u00B7 ";
};

RowLabelParts RowLabel(const LibraryRow& row) {
  switch (row.kind) {
    case LibraryRowKind::Take:
      return {"", "", row.take->name};
    case LibraryRowKind::LiveResult: {
      std::string names;
      // The actor's name is added only where a take has several actors; with one, the character
      // alone tells the row.
      if (row.take->actors.size() >= 2) {
        names = std::string(ShownName(*row.actor)) + RowLabelParts::kDot;
      }
      return {kIconFilm.utf8, Translate("Live result"), names + CharacterLabel(*row.actor)};
    }
    case LibraryRowKind::Performance:
      return {kIconUser.utf8, Translate("Actor performance"), ShownName(*row.actor)};
    case LibraryRowKind::Character:
      return {kIconPerson.utf8, "", row.label};
  }
  return {};
}

// The label as it fits in `width`: whole when it fits; else without the kind's word (the glyph
// still tells the kind), so that the names that tell two rows apart stay whole; only then is
// the end cut.
std::string FittedLabel(const RowLabelParts& parts, float width) {
  std::string label = parts.Whole();
  // Take and character rows have no word to drop, so a label too wide for them goes straight to
  // being cut.
  if (ImGui::CalcTextSize(label.c_str()).x > width && !parts.word.empty()) {
    label = std::string(parts.glyph) + " " + parts.names;
  }
  return ElideText(label, width);
}

// RenderRow chooses its tooltip from this: a dimmed row that is not a performance is treated there
// as a character row, so dimming another kind needs a tooltip branch of its own.
bool IsDimmed(const LibraryRow& row) {
  switch (row.kind) {
    case LibraryRowKind::Performance:
      return !row.actor->has_performance;
    case LibraryRowKind::Character:
      return !row.has_result;
    default:
      return false;
  }
}

// Whether the row's tree node can unfold, not whether the player can open it. IsExpanded and
// SetExpanded treat every row that is not a take as an actor row, which holds because only takes
// and performances pass here.
bool CanOpen(const LibraryRow& row) {
  switch (row.kind) {
    case LibraryRowKind::Take:
      return TakeCanOpen(*row.take);
    case LibraryRowKind::Performance:
      return true;
    default:
      return false;
  }
}

// The row's pending task, or null.
const TaskEntry* TaskOfRow(const LibraryRow& row, const TaskQueueState& queue) {
  switch (row.kind) {
    case LibraryRowKind::Take:
      return queue.FindForTake(row.take->path);
    case LibraryRowKind::Performance: {
      const TaskEntry* entry = queue.FindForActor(row.take->path, row.actor->index);
      // The queue may answer with a task of another kind for this actor; only processing is shown
      // on the performance row.
      return entry != nullptr && entry->task.kind == TakeTask::Kind::Process ? entry : nullptr;
    }
    case LibraryRowKind::Character:
      return queue.FindForCharacter(row.take->path, row.actor->index, row.character_id);
    case LibraryRowKind::LiveResult:
      return nullptr;
  }
  return nullptr;
}

// Refers to the item submitted last, so it must directly follow that item. The text goes through
// "%s" so that a percent sign in it is not read as a format.
void HoverTooltip(const char* text) {
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

// A toggle button of the header: drawn in the active button colour while on.
bool HeaderToggle(const char* label, bool on, const char* tooltip) {
  // `on` stays the same through the call, so the push and the pop always match; the caller flips
  // its flag only after the return.
  if (on) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
  const bool pressed = ImGui::Button(label);
  if (on) ImGui::PopStyleColor();
  HoverTooltip(Translate(tooltip));
  return pressed;
}

}  // namespace

LibraryWindow::LibraryWindow(ProjectController* project,
                             PostProcessController* post_process,
                             TaskQueue* tasks)
    : UiWindow("post_process.library", "Library", true),
      project_(project),
      post_process_(post_process),
      tasks_(tasks) {}

int LibraryWindow::WindowFlags() const {
  // The window itself stays still; the table and the detail area scroll on their own inside it.
  return ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
}

void LibraryWindow::OnRender(const UiFrame&) {
  // This shared pointer keeps the state alive while the raw pointer is passed down through the
  // frame.
  const std::shared_ptr<const PostProcessState> state = post_process_->State();
  RenderTakesTab(state.get());
}

void LibraryWindow::SelectTake(const TakeInfo& take) {
  // Provisional id: it is selected at once, before the rows are known to hold the take, and
  // SelectWantedRow later swaps it for the id of the row found by path.
  const ImGuiID id = RowId(take.name);
  selection_.Clear();
  selection_.SetItemSelected(id, true);
  wanted_row_ = WantedRow{LibraryRowKind::Take, take.path, 0, std::string(), id};
  focused_take_ = take.name;
}

void LibraryWindow::ShowTaskResult(const TakeTask& task) {
  TakeInfo take;
  // The take's name is its folder's last part, so a task on ".../T01" gives "T01". The key helpers
  // below are given an entry with nothing but this name filled in.
  take.name = task.take.filename().string();
  const auto actor = static_cast<std::size_t>(task.options.actor);
  const std::string actor_key = ActorKey(take, actor);
  const ImGuiID id = ActorKeyHash(take, actor).Add("#character:").Add(task.character).Id();
  selection_.Clear();
  selection_.SetItemSelected(id, true);
  wanted_row_ = WantedRow{LibraryRowKind::Character, task.take, actor, task.character, id};
  // The two sets have opposite defaults: a take is closed until it is inserted, an actor is open
  // until it is inserted. Revealing the row therefore means inserting one and erasing the other.
  expanded_takes_.insert(take.name);
  collapsed_actors_.erase(actor_key);
  // The rows' source compares this counter and not the sets, so without the step the rows would
  // not be built again for the new expansion.
  ++expansion_serial_;
  focused_take_ = take.name;
  last_followed_key_ = actor_key + "#offline:" + task.character;
}

void LibraryWindow::SelectWantedRow() {
  // Runs every frame after the rows are settled, so a request for a row that is not listed yet
  // waits here until a later list holds it.
  if (!wanted_row_) return;
  const WantedRow& wanted = *wanted_row_;
  for (const LibraryRow& row : rows_) {
    // By its folder: a take of the same name in another project is another take.
    if (row.kind != wanted.kind || row.take->path != wanted.take) continue;
    if (wanted.kind == LibraryRowKind::Character &&
        (row.actor->index != wanted.actor || row.character_id != wanted.character_id)) {
      continue;
    }
    selection_.Clear();
    selection_.SetItemSelected(row.id, true);
    // Ends the life of what `wanted` refers to, so nothing may read it after this; hence the
    // return at once.
    wanted_row_.reset();
    return;
  }
  // Not listed yet: its key's id stays selected only while no other row has it, so that the
  // other row is not followed meanwhile.
  for (const LibraryRow& row : rows_) {
    if (row.id != wanted.key_id) continue;
    selection_.SetItemSelected(wanted.key_id, false);
    return;
  }
}

// The filters and both expansion sets survive the change. The rows are not cleared here either;
// the next frame builds them again when the snapshots' addresses differ.
void LibraryWindow::OnProjectChanged() {
  selection_.Clear();
  wanted_row_.reset();
  last_followed_key_.clear();
  pending_deletions_.clear();
  confirm_requested_ = false;
  focused_take_.clear();
}

LibraryFilters LibraryWindow::Filters() const {
  LibraryFilters filters;
  // Only the text before the first zero counts, which is why writing a zero into the first
  // character is enough to empty the search.
  filters.search = std::string_view(search_, std::strlen(search_));
  filters.good_only = good_only_;
  filters.hide_ng = hide_ng_;
  filters.unprocessed_only = unprocessed_only_;
  return filters;
}

bool LibraryWindow::PassesFilters(const TakeInfo& take) const {
  // The qualification is needed: inside the class the plain name finds this one-argument member,
  // which hides the free function.
  return quorvel::PassesFilters(take, Filters());
}

bool LibraryWindow::IsExpanded(const LibraryRow& row) const {
  if (row.kind == LibraryRowKind::Take) return expanded_takes_.count(row.take->name) != 0;
  return collapsed_actors_.count(ActorKey(*row.take, row.actor->index)) == 0;
}

void LibraryWindow::SetExpanded(const LibraryRow& row, bool open) {
  // Counted even when the set turns out unchanged; that costs one extra build of the rows and
  // nothing else.
  ++expansion_serial_;
  if (row.kind == LibraryRowKind::Take) {
    if (open) {
      expanded_takes_.insert(row.take->name);
    } else {
      expanded_takes_.erase(row.take->name);
    }
    return;
  }
  const std::string key = ActorKey(*row.take, row.actor->index);
  if (open) {
    collapsed_actors_.erase(key);
  } else {
    collapsed_actors_.insert(key);
  }
}

ImGuiID LibraryWindow::RowIdAt(ImGuiSelectionBasicStorage* self, int index) {
  // Relies on RenderTable having stored the address of rows_ in UserData before any request is
  // applied. The index is not checked, so it must come from the same rows that were submitted.
  const auto* rows = static_cast<const std::vector<LibraryRow>*>(self->UserData);
  return (*rows)[static_cast<std::size_t>(index)].id;
}

void LibraryWindow::RenderTakesTab(const PostProcessState* state) {
  // 1: the frame's snapshots.
  takes_ = project_->takes();
  characters_ = project_->characters();
  queue_ = tasks_->State();
  // Static, so that the references below have a lasting empty object to bind to when there is no
  // snapshot.
  static const std::vector<TakeInfo> kNoTakes;
  static const ProjectCharacters kNoCharacters;
  const std::vector<TakeInfo>& takes = takes_ != nullptr ? *takes_ : kNoTakes;
  const ProjectCharacters& characters = characters_ != nullptr ? *characters_ : kNoCharacters;

  // 2
  RenderHeader();
  // 3: a take asked for from elsewhere is never hidden by the filters.
  if (!focused_take_.empty()) {
    for (const TakeInfo& take : takes) {
      // Runs before the rows are built, so the take appears in this same frame. A focused take
      // that is not in the list yet leaves the filters as they are.
      if (take.name != focused_take_ || PassesFilters(take)) continue;
      search_[0] = '\0';
      good_only_ = hide_ng_ = unprocessed_only_ = false;
    }
  }
  // 4: built again only when what they are made of changed; they point into the snapshots,
  // which the members keep while they stay the same.
  RowsSource source{takes_.get(),
                    characters_.get(),
                    search_,
                    good_only_,
                    hide_ng_,
                    unprocessed_only_,
                    expansion_serial_,
                    CurrentLanguage()};
  // The flag forces the first build whatever the source holds. Comparing snapshots by address
  // works because the member kept the old one alive until the new one replaced it, so a new
  // snapshot cannot sit at the old address.
  if (!rows_built_ || !(source == rows_source_)) {
    rows_ = BuildLibraryRows(takes, characters, Filters(), expanded_takes_, collapsed_actors_);
    rows_source_ = std::move(source);
    rows_built_ = true;
    // The cached summary points into the old rows; the new serial makes the next Summary call
    // replace it. Nothing may read summary_ between here and that call.
    ++rows_serial_;
  }
  SelectWantedRow();
  // 5, 6
  const float minimum = 4.0f * ImGui::GetFrameHeightWithSpacing();
  bool enter_pressed = false;
  RenderTable(FillHeight(detail_height_, minimum), enter_pressed);
  // 7
  const std::vector<const LibraryRow*>& selected = Summary().rows;
  // 8
  if (selected.size() == 1) {
    // With no row or several rows selected, nothing is followed. On Enter, the playing open comes
    // after the paused one that following may have made, so that it has the last word.
    const LibraryRow& row = *selected.front();
    FollowSelection(row, state);
    if (enter_pressed) OpenRow(row);
  }
  // 9
  ScrollArea(detail_height_, "##detail", [&] { RenderDetail(state); });
  // 10
  RenderDeleteConfirmation(state);
}

const LibraryWindow::SelectionSummary& LibraryWindow::Summary() {
  // The storage keeps its ids sorted; a cleared id stays with the value 0.
  std::uint64_t selection = 0xcbf29ce484222325ull;
  for (const ImGuiStoragePair& pair : selection_._Storage.Data) {
    // A deselected id must be left out, or the same selection would hash differently depending on
    // what had been clicked before.
    if (pair.val_i == 0) continue;
    // Each step depends on the one before, so the result depends on the order of the ids; the
    // sorted storage makes that order the same however the rows were picked.
    selection = (selection ^ pair.key) * 0x100000001b3ull;
  }
  const SummarySource source{rows_serial_, queue_.get(), selection};
  // The first call cannot match: the stored serial starts at 0, while the first build has already
  // raised rows_serial_ to 1.
  if (source == summary_source_) return summary_;
  summary_source_ = source;
  SelectionSummary summary;
  if (selection_.Size > 0) {
    // Walking the rows gives row order and leaves out selected ids that no row has now, such as
    // those under a closed take. The summary can thus hold fewer rows than the selection has ids.
    for (const LibraryRow& row : rows_) {
      if (selection_.Contains(row.id)) summary.rows.push_back(&row);
    }
  }
  summary.takes = DistinctTakes(summary.rows);
  summary.pairs = SelectedTakeActors(summary.rows);
  for (const auto& [take, actor] : summary.pairs) {
    // Counted per pair and not per take: two selected actors of one take with keypoints add 2.
    if (take->has_keypoints2d) ++summary.with_keypoints;
    summary.outdated += actor->outdated.size();
  }
  // ExportRows reads only the summary's rows, which are filled by now.
  summary.exports = ExportRows(summary).size();
  static const TaskQueueState kNoTasks;
  summary.deletions = CollectDeletions(summary.rows, queue_ != nullptr ? *queue_ : kNoTasks);
  summary_ = std::move(summary);
  return summary_;
}

std::vector<LibraryRow> LibraryWindow::ExportRows(const SelectionSummary& summary) const {
  std::vector<LibraryRow> rows;
  // A character row stands for its own character only: one without a result exports nothing,
  // and never its actor's own character in its place.
  std::vector<const LibraryRow*> others;
  for (const LibraryRow* row : summary.rows) {
    if (row->kind != LibraryRowKind::Character) {
      others.push_back(row);
    } else if (row->has_result) {
      rows.push_back(*row);
    }
  }
  // Character rows with a result take precedence. One of them selected together with a whole take
  // exports 1 row, not the take's others as well.
  if (!rows.empty()) return rows;
  for (const auto& [take, actor] : SelectedTakeActors(others)) {
    // The actor's own character may have no row in the list, for instance under a closed take, so
    // a row is made here and returned by value.
    LibraryRow own = MakeCharacterRow(*take, *actor, *characters_);
    if (own.has_result) rows.push_back(std::move(own));
  }
  return rows;
}

void LibraryWindow::RenderHeader() {
  ImGui::AlignTextToFramePadding();
  const std::filesystem::path folder = project_->TakesFolder();
  ImGui::TextDisabled("%s %s", kIconFolderOpen.utf8, folder.filename().string().c_str());
  if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip(
        "%s\n%s", folder.string().c_str(), Translate("The session is chosen in Capture"));
  }
  ImGui::SameLine();
  const std::string unprocessed = Translate("Unprocessed");
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float buttons =
      ButtonWidth(kIconStar.utf8) + ButtonWidth(kIconBan.utf8) + ButtonWidth(unprocessed.c_str());
  // The field takes what three buttons and the three gaps leave, but at least four font sizes.
  // With 400 px left, gaps of 8 and buttons of 150 together, it gets 400 - (24 + 150) = 226. The
  // room is measured after SameLine, so the folder name is already taken off.
  ImGui::SetNextItemWidth(std::max(4.0f * ImGui::GetFontSize(),
                                   ImGui::GetContentRegionAvail().x - (3.0f * spacing + buttons)));
  const std::string hint = std::string(kIconMagnifyingGlass.utf8) + " ";
  ImGui::InputTextWithHint("##search", hint.c_str(), search_, sizeof(search_));
  HoverTooltip(Translate("Find takes by name, note, actor or character"));
  ImGui::SameLine();
  // The button shows the old state in this frame, but the rows are built after the header, so the
  // list follows the click at once.
  if (HeaderToggle(kIconStar.utf8, good_only_, "Good takes only")) good_only_ = !good_only_;
  ImGui::SameLine();
  if (HeaderToggle(kIconBan.utf8, hide_ng_, "Hide NG takes")) hide_ng_ = !hide_ng_;
  ImGui::SameLine();
  if (HeaderToggle(unprocessed.c_str(), unprocessed_only_, "Takes not processed offline yet")) {
    unprocessed_only_ = !unprocessed_only_;
  }
}

void LibraryWindow::RenderTable(float height, bool& enter_pressed) {
  constexpr ImGuiTableFlags kFlags = ImGuiTableFlags_ScrollY | ImGuiTableFlags_SizingFixedFit;
  // On this early return `enter_pressed` keeps the false that the caller gave it.
  if (!BeginOverlayTable("##library_takes", 4, kFlags, ImVec2(0.0f, height), true)) return;
  ImGui::TableSetupScrollFreeze(0, 1);
  const auto width = [](const char* text) { return ImGui::CalcTextSize(text).x; };
  ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, ImGui::GetFrameHeight());
  ImGui::TableSetupColumn(Translate("Take"), ImGuiTableColumnFlags_WidthStretch);
  const char* length = Translate("Length");
  ImGui::TableSetupColumn(
      length, ImGuiTableColumnFlags_WidthFixed, std::max(width(length), width("00:00")));
  const char* results = Translate("Results");
  // Wide enough for the header and for both forms of content. The gaps of 2 and 4 repeat those in
  // RenderResultState and RenderTakeState and must change with them; "99%" is enough because the
  // percentage is capped there.
  ImGui::TableSetupColumn(results,
                          ImGuiTableColumnFlags_WidthFixed,
                          std::max({width(results),
                                    width(kIconGears.utf8) + 2.0f + width("99%"),
                                    width(kIconFilm.utf8) + 4.0f + width(kIconCheck.utf8)}));
  ImGui::TableHeadersRow();

  // Both must be set before the first ApplyRequests, which turns row indices into ids through
  // them.
  selection_.UserData = &rows_;
  selection_.AdapterIndexToStorageId = &LibraryWindow::RowIdAt;
  constexpr ImGuiMultiSelectFlags kSelect =
      ImGuiMultiSelectFlags_ClearOnEscape | ImGuiMultiSelectFlags_ClearOnClickVoid;
  ImGuiMultiSelectIO* io =
      ImGui::BeginMultiSelect(kSelect, selection_.Size, static_cast<int>(rows_.size()));
  // What the user selects replaces a row asked for from outside that is not listed yet.
  if (io->Requests.Size > 0) wanted_row_.reset();
  // Requests are applied twice: here, so that the rows are drawn with keys such as Escape already
  // obeyed, and again after EndMultiSelect for what was clicked among the rows.
  selection_.ApplyRequests(io);
  ImGui::PushStyleColor(ImGuiCol_NavCursor, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
  // Only the rows in view are submitted, with the two that must be wherever they are: the
  // start of a Shift range and the take to scroll to.
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(rows_.size()));
  if (io->RangeSrcItem >= 0) clipper.IncludeItemByIndex(static_cast<int>(io->RangeSrcItem));
  if (!focused_take_.empty()) {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (rows_[i].kind == LibraryRowKind::Take && rows_[i].take->name == focused_take_) {
        clipper.IncludeItemByIndex(static_cast<int>(i));
        break;
      }
    }
  }
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) RenderRow(i);
  }
  ImGui::PopStyleColor();
  io = ImGui::EndMultiSelect();
  if (io->Requests.Size > 0) wanted_row_.reset();
  selection_.ApplyRequests(io);
  // Asked before the table ends, while its scrolling inner window is still the current one. Enter
  // typed into a text field does not count, and a held key counts once.
  enter_pressed = ImGui::IsWindowFocused() && !ImGui::GetIO().WantTextInput &&
                  (ImGui::IsKeyPressed(ImGuiKey_Enter, false) ||
                   ImGui::IsKeyPressed(ImGuiKey_KeypadEnter, false));
  EndOverlayTable();
}

void LibraryWindow::RenderRow(int index) {
  const LibraryRow& row = rows_[static_cast<std::size_t>(index)];
  // Gives each row its own id scope, since every row uses the same "row" and "##menu" names.
  ImGui::PushID(static_cast<int>(row.id));
  ImGui::TableNextRow();
  const bool selected = selection_.Contains(row.id);
  HighlightRow(selected);

  // Column 0: the rating.
  ImGui::TableSetColumnIndex(0);
  if (row.kind == LibraryRowKind::Take) {
    // Ratings other than 1 and 2 leave the cell empty.
    if (row.take->rating == 1) ImGui::TextColored(kGoodColour, "%s", kIconStar.utf8);
    if (row.take->rating == 2) ImGui::TextColored(kNgColour, "%s", kIconBan.utf8);
  }

  // Column 1: the tree.
  ImGui::TableSetColumnIndex(1);
  const RowLabelParts parts = RowLabel(row);
  const bool dimmed = IsDimmed(row);
  const float indent = static_cast<float>(row.depth) * ImGui::GetStyle().IndentSpacing;
  // Depth 0 must skip the call: ImGui reads an indent of 0 as its default spacing, not as none.
  // The Unindent below has the same condition so that the two balance.
  if (row.depth > 0) ImGui::Indent(indent);
  // The node's label starts after its arrow. A live result's or a performance's label may run
  // on over the Length column, which those rows leave empty.
  const bool over_length =
      row.kind == LibraryRowKind::LiveResult || row.kind == LibraryRowKind::Performance;
  const float label_end = over_length
                              ? ImGui::GetCurrentTable()->Columns[2].WorkMaxX
                              : ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
  // Takes off the arrow, one font size wide, and the padding on both sides. With the end at 400,
  // the cursor at 140, a font of 16 and a padding of 4, 400 - 140 - 16 - 8 = 236 px remain.
  const float label_room = label_end - ImGui::GetCursorScreenPos().x - ImGui::GetFontSize() -
                           2.0f * ImGui::GetStyle().FramePadding.x;
  const std::string whole_label = parts.Whole();
  const std::string label = FittedLabel(parts, label_room);
  // Covers both ways of shortening, the dropped word and the cut end.
  const bool shortened = label != whole_label;
  const bool can_open = CanOpen(row);
  // The expansion is the window's own: ImGui's text logging must not open nodes behind its back.
  ImGuiTreeNodeFlags flags = ImGuiTreeNodeFlags_SpanAllColumns | ImGuiTreeNodeFlags_OpenOnArrow |
                             ImGuiTreeNodeFlags_NoTreePushOnOpen |
                             ImGuiTreeNodeFlags_NoAutoOpenOnLog;
  if (selected) flags |= ImGuiTreeNodeFlags_Selected;
  if (!can_open) flags |= ImGuiTreeNodeFlags_Leaf;
  if (over_length) flags |= ImGuiTreeNodeFlags_LabelSpanAllColumns;
  const bool expanded = can_open && IsExpanded(row);
  // Sets the node to the window's own state each frame, so an answer from TreeNodeEx that differs
  // from `expanded` can only be a toggle made in this frame.
  if (can_open) ImGui::SetNextItemOpen(expanded, ImGuiCond_Always);
  // Must be the row's index in rows_, as ImGui's range requests come back in these values and
  // RowIdAt looks them up.
  ImGui::SetNextItemSelectionUserData(index);
  if (dimmed) ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  const bool open = ImGui::TreeNodeEx("row", flags, "%s", label.c_str());
  if (dimmed) ImGui::PopStyleColor();
  // A leaf reports itself open, hence the test of `can_open`. The rows are not built again until
  // the next frame, so `row` stays valid here.
  if (can_open && open != expanded) SetExpanded(row, open);
  // Scrolls once, to the middle of the table, then forgets the take. While the take is not listed,
  // the name stays set and waits for a later frame.
  if (row.kind == LibraryRowKind::Take && row.take->name == focused_take_) {
    ImGui::SetScrollHereY(0.5f);
    focused_take_.clear();
  }
  if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) OpenRow(row);
  if (ImGui::IsItemHovered()) {
    std::string tooltip;
    if (row.kind == LibraryRowKind::Take && !row.take->note.empty()) tooltip = row.take->note;
    // Replaces nothing: a note is shown only for takes, and takes are not dimmed.
    if (dimmed) {
      if (row.kind == LibraryRowKind::Performance) {
        tooltip = Translate("Not processed yet: Process below");
      } else if (row.rig_usable) {
        tooltip =
            Translate("Not retargeted onto this character yet: Retarget below, or right-click");
      } else {
        tooltip = Translate("This character's rig cannot be used");
      }
    }
    // A shortened label is read whole in its tooltip, above what the row says otherwise.
    if (shortened) tooltip = whole_label + (tooltip.empty() ? "" : "\n" + tooltip);
    if (!tooltip.empty()) ImGui::SetTooltip("%s", tooltip.c_str());
  }
  if (ImGui::BeginPopupContextItem("##menu", ImGuiPopupFlags_MouseButtonRight)) {
    // The menu is given no row because it works on the selection; a right-click on an unselected
    // row selects it first through ImGui's multi-selection.
    RenderRowMenu();
    ImGui::EndPopup();
  }
  if (row.depth > 0) ImGui::Unindent(indent);

  // Column 2: the length.
  ImGui::TableSetColumnIndex(2);
  if (row.kind == LibraryRowKind::Take) {
    ImGui::TextDisabled("%s", FormatMinutesSeconds(row.take->duration_s).c_str());
  }

  // Column 3: the results.
  ImGui::TableSetColumnIndex(3);
  RenderResultState(row);
  ImGui::PopID();
}

void LibraryWindow::RenderResultState(const LibraryRow& row) {
  // A pending task comes first and hides the result mark until it leaves the queue. Live results
  // have no task, so they show nothing in this column.
  if (const TaskEntry* entry = TaskOfRow(row, *queue_)) {
    if (entry->status == TaskEntry::Status::Running) {
      ImGui::TextUnformatted(kIconGears.utf8);
      ImGui::SameLine(0.0f, 2.0f);
      // The fraction is cut, not rounded: 0.426 shows 42%. A full 1.0 would give 100 and is held
      // at 99, which the column is measured for.
      const int percent = std::min(99, static_cast<int>(TaskOverallProgress(*entry) * 100.0f));
      ImGui::Text("%d%%", percent);
      HoverTooltip(Translate("Running"));
    } else {
      ImGui::TextDisabled("%s", kIconClock.utf8);
      HoverTooltip(Translate("Queued"));
    }
    return;
  }
  if (row.kind == LibraryRowKind::Character && row.has_result) {
    // A null pointer means the result is up to date.
    if (row.outdated != nullptr) {
      ImGui::TextColored(ActivePalette().warning, "%s", kIconRotate.utf8);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", OutOfDateText(*row.outdated).c_str());
    } else {
      ImGui::TextColored(ImGui::GetStyleColorVec4(ImGuiCol_CheckMark), "%s", kIconCheck.utf8);
    }
    return;
  }
  if (row.kind == LibraryRowKind::Take) RenderTakeState(*row.take);
}

void LibraryWindow::RenderTakeState(const TakeInfo& take) {
  const ImVec4 disabled = ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled);
  ImGui::TextColored(take.has_live_capture ? ImGui::GetStyleColorVec4(ImGuiCol_Text) : disabled,
                     "%s",
                     kIconFilm.utf8);
  HoverTooltip(Translate("Recorded live"));
  ImGui::SameLine(0.0f, 4.0f);
  std::size_t processed = 0;
  std::size_t outdated = 0;
  for (const TakeActorEntry& actor : take.actors) {
    // One result for one character is enough for an actor to count as processed.
    if (!actor.result_characters.empty()) ++processed;
    outdated += actor.outdated.size();
  }
  const bool all = processed == take.actors.size();
  ImVec4 colour = ImGui::GetStyleColorVec4(ImGuiCol_CheckMark);
  // A missing actor outweighs outdated results: with 1 of 2 actors processed the mark is grey even
  // if that actor's result is out of date.
  if (!all) {
    colour = disabled;
  } else if (outdated > 0) {
    colour = ActivePalette().warning;
  }
  ImGui::TextColored(colour, "%s", kIconCheck.utf8);
  if (!ImGui::IsItemHovered()) return;
  // Must stay the first test: once some actor is processed the list cannot be empty, which the
  // front() below depends on.
  if (processed == 0) {
    ImGui::SetTooltip("%s", Translate("Not processed offline yet"));
  } else if (!all) {
    ImGui::SetTooltip("%s", Translate("Some of its actors are not processed yet"));
  } else if (take.actors.front().results_without_performance) {
    ImGui::SetTooltip(
        "%s",
        Translate("Processed by an older version: process it again to put it on other characters"));
  } else if (outdated > 0) {
    ImGui::SetTooltip(
        "%s", FormatTranslated("Processed offline; {} animations out of date", outdated).c_str());
  } else {
    ImGui::SetTooltip("%s", Translate("Processed offline"));
  }
}

}  // namespace quorvel
