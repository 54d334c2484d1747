// The "Render Video" dialog of the render driver: the setup, progress and done faces.
#include "app/toolkit/DesktopShell.h"
#include "app/toolkit/Icons.h"
#include "app/toolkit/LabelText.h"
#include "app/toolkit/Panel.h"
#include "app/toolkit/PanelText.h"
#include "app/toolkit/Theme.h"
#include "app/toolkit/ThemePalette.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"
#include "compose/editing/ComposeSession.h"
#include "video/ComposeVideo.h"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace quorvel {

namespace {

// ImGui takes the ID from the "###" part alone, so the title in front of it can be translated
// without changing which popup this is. Whatever opens the popup has to use the same ID.
constexpr const char* kPopupId = "###compose_video";

// Either rule forces a clip per shot: longest 81 with step 1 and longest 0 with step 4 both give
// true, longest 0 with step 1 gives false. The setup face asks this for the Shots combo and again
// for the hint under the list, so the two agree.
bool CutsOrRounds(const ClipRules& rules) { return rules.longest > 0 || rules.step > 1; }

}  // namespace

// Draws one GUI frame of the modal and picks its face from the state: a run in progress wins over
// a finished one, and only the setup face needs a document.
void ComposeVideo::RenderDialog() {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  const float width = 30.0f * ImGui::GetFontSize();
  // Equal least and greatest widths pin the width, so wrapped text has a fixed line length and the
  // auto-resize flag fits only the height.
  ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0.0f), ImVec2(width, FLT_MAX));
  const std::string title = std::string(Translate("Render Video")) + kPopupId;
  // After a false return EndPopup must not be called. Past this point every branch runs down to
  // it.
  if (!ImGui::BeginPopupModal(title.c_str(), nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  if (run_) {
    RenderProgress();
  } else if (done_) {
    RenderDone();
  } else if (const auto& document = session_->document()) {
    RenderSetup(document);
  } else {
    // With no document there is nothing to set up; the close request still falls through to
    // EndPopup.
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// Edits go into rules_, while the rules argument is the snapshot the caller took before any widget
// ran. The overlap slider at the end reads the snapshot, so it follows a new longest clip one GUI
// frame later.
void ComposeVideo::RenderClipRules(const ClipRules& rules, double composition_fps) {
  const auto& presets = VideoPresets();
  PropertyLabel(Translate("Clip rules"),
                Translate("What the video model the shots go into takes at once: its frame rate, "
                          "its longest clip, its frame count and its sizes. A preset fills them "
                          "in; none writes each shot whole at the composition's rate."));
  // preset_ is -1 for none, -2 for custom and otherwise an index into presets, so the two negative
  // values have to be sorted out before the subscript.
  const char* preview = preset_ == -1   ? Translate("None")
                        : preset_ == -2 ? Translate("Custom")
                                        : presets[preset_].name.c_str();
  if (BeginLabelledCombo("##rules", preview)) {
    // None leaves rules_ as it stands, so choosing Custom afterwards brings the last values back.
    if (ImGui::Selectable(Translate("None"), preset_ == -1)) preset_ = -1;
    for (int i = 0; i < static_cast<int>(presets.size()); ++i) {
      // The number after ## keeps two presets of the same name apart for ImGui and is not
      // displayed.
      const std::string label = presets[i].name + "##preset" + std::to_string(i);
      if (ImGui::Selectable(label.c_str(), preset_ == i)) {
        preset_ = i;
        // The values are copied, so later edits start from the preset without altering it. The
        // overlap is not among them and carries over from before.
        rules_.fps = presets[i].fps;
        rules_.longest = presets[i].longest;
        rules_.step = presets[i].step;
        rules_.multiple = presets[i].multiple;
        size_index_[1] = 0;
      }
    }
    if (ImGui::Selectable(Translate("Custom"), preset_ == -2)) preset_ = -2;
    ImGui::EndCombo();
  }
  // Placed after the combo so that picking None hides the fields in the same frame.
  if (preset_ == -1) return;
  bool changed = false;
  PropertyLabel(Translate("Frame rate"));
  // A rate of 0 stands for the composition's. With a composition at 24 the field shows 24, but
  // rules_.fps stays 0 until the field is dragged, so it goes on following the composition.
  double fps = rules_.fps > 0 ? rules_.fps : composition_fps;
  const double fps_min = 1.0;
  const double fps_max = 120.0;
  if (ImGui::DragScalar("##fps",
                        ImGuiDataType_Double,
                        &fps,
                        0.1f,
                        &fps_min,
                        &fps_max,
                        Translate("%.3g fps"),
                        ImGuiSliderFlags_AlwaysClamp)) {
    rules_.fps = fps;
    changed = true;
  }
  PropertyLabel(Translate("Longest clip"),
                Translate("The most frames a clip has; a longer shot is cut into parts."));
  // The |= calls DragInt whatever changed already holds; a short-circuiting || would drop this
  // field from the dialog in a frame where an earlier one is edited. 0 means no limit and swaps
  // the number for words.
  changed |= ImGui::DragInt("##most",
                            &rules_.longest,
                            1.0f,
                            0,
                            10000,
                            rules_.longest > 0 ? Translate("%d frames") : Translate("No limit"),
                            ImGuiSliderFlags_AlwaysClamp);
  PropertyLabel(Translate("Frame count"),
                Translate("A clip's frames are k * n + 1: a video model's VAE keeps the first "
                          "frame alone and packs the rest k to a step (4 for Wan, 8 for "
                          "LTX-Video). 1: any count."));
  // The lower bound of 1 is the neutral value that allows any count. With 4, a count of 81 fits (4
  // * 20 + 1) and 80 does not. At 0.1 per pixel, ten pixels of drag move it by one.
  changed |= ImGui::DragInt("##step",
                            &rules_.step,
                            0.1f,
                            1,
                            16,
                            rules_.step > 1 ? Translate("%dn + 1") : Translate("Any"),
                            ImGuiSliderFlags_AlwaysClamp);
  PropertyLabel(Translate("Size multiple"),
                Translate("Both sides are multiples of it: the model's VAE and patch downscale "
                          "(16 for Wan 14B, 32 for Wan 5B)."));
  changed |= ImGui::DragInt("##size_step",
                            &rules_.multiple,
                            0.1f,
                            2,
                            64,
                            Translate("%d px"),
                            ImGuiSliderFlags_AlwaysClamp);
  // rules_ already holds the preset's other values, so turning into Custom keeps them and changes
  // only what the combo shows.
  if (changed && preset_ >= 0) preset_ = -2;
  // The overlap may reach half the longest clip: 81 gives 81 / 2 = 40, which leaves a full part at
  // least 41 frames of its own. With no limit there are no parts to overlap, so the slider is
  // hidden and the stored overlap is left alone.
  if (rules.longest > 0) {
    const int most = rules.longest / 2;
    // A longest clip made shorter leaves no overlap the slider cannot show.
    rules_.overlap = std::clamp(rules_.overlap, 0, most);
    PropertyLabel(Translate("Overlap"),
                  Translate("Frames each part of a long shot repeats of the part before: what a "
                            "model goes on from when it extends a clip."));
    ImGui::SliderInt("##overlap",
                     &rules_.overlap,
                     0,
                     most,
                     Translate("%d frames"),
                     ImGuiSliderFlags_AlwaysClamp);
  }
}

// Tells where the codec comes from, testing a pending download first, then the system's library,
// then a downloaded copy. A failed download is tested separately, below the licence link.
void ComposeVideo::RenderCodecNotice() {
  const float wrap = ImGui::GetContentRegionAvail().x;
  ImGui::Dummy(ImVec2(0.0f, ImGui::GetStyle().ItemSpacing.y));
  // The wrap position counts from the window's left edge, hence the cursor's x added to the
  // remaining width. It has to be popped at the end, so no return may come in between.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
  // Kept out of Translate, so this line reads the same in every language.
  ImGui::TextUnformatted("OpenH264 Video Codec provided by Cisco Systems, Inc.");
  const bool downloading = download_.valid();
  if (downloading) {
    ImGui::TextUnformatted(Translate("Downloading OpenH264 from Cisco..."));
  } else if (!system_codec_version_.empty()) {
    // The distribution's library is what loads, and it is not ours to delete.
    ImGui::Text(Translate("Uses the system's OpenH264 %s."), system_codec_version_.c_str());
  } else if (codec_ready_) {
    ImGui::TextUnformatted(Translate("Downloaded; PNG sequence turns it off."));
    ImGui::SameLine();
    if (ImGui::TextLink(Translate("Delete it"))) {
      // The refresh has to follow the removal, because the setup face reads codec_ready_ further
      // down in the same frame to choose its button.
      RemoveOpenH264(codecs_folder_, codec_source_);
      RefreshCodecReady();
    }
  } else {
    ImGui::TextUnformatted(
        Translate("The first video downloads it from Cisco (about 1 MB), once, under Cisco's "
                  "licence:"));
  }
  ImGui::TextLinkOpenURL(kOpenH264LicenseAddress);
  if (!download_error_.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, ActivePalette().error);
    // The reason goes in as a %s argument, so a percent sign in it is not read as a format.
    ImGui::Text("%s %s", Translate("It could not be downloaded:"), download_error_.c_str());
    ImGui::PopStyleColor();
    ImGui::PushStyleColor(ImGuiCol_Text, ActivePalette().warning);
    ImGui::TextUnformatted(Translate("A PNG sequence needs no download."));
    ImGui::PopStyleColor();
  }
  ImGui::PopTextWrapPos();
}

// The rules and the job list are worked out anew each GUI frame, ahead of the widgets. A clip rule
// changed in the Output panel therefore reaches the shot list on the next frame, with no cache to
// invalidate.
void ComposeVideo::RenderSetup(const std::shared_ptr<const CompositionDocument>& document) {
  const ClipRules rules = RulesInForce();
  const std::vector<RenderJob> jobs = BuildRenderJobs(*document, rules);
  const bool downloading = download_.valid();
  const double composition_fps = document->fps > 0 ? document->fps : 30.0;

  const Panel output = BeginPanel(Translate("Output"));
  // The property table is begun only inside an open panel and ended only if it was begun, whereas
  // EndPanel is called either way.
  if (output.open && BeginPropertyTable("##video")) {
    RenderClipRules(rules, composition_fps);

    PropertyLabel(Translate("Size"),
                  Translate("The width over height is the composition's "
                            "(Inspector)."));
    const auto choices = SizeChoices(document->aspect);
    // SizeIndex() gives a reference to the stored index. It is set from ChosenSize before anything
    // subscripts choices with it, since the list is rebuilt each frame and may differ from the one
    // the index was picked from.
    SizeIndex() = ChosenSize(choices);
    const auto entry = [](const SizeChoice& c) {
      char text[96];
      // A long translated label is cut at 95 bytes rather than run over the buffer.
      std::snprintf(
          text, sizeof(text), Translate("%s  -  %d x %d"), c.label.c_str(), c.width, c.height);
      return std::string(text);
    };
    // Emptiness is tested first because the preview text already subscripts the list.
    if (!choices.empty() && BeginLabelledCombo("##size", entry(choices[SizeIndex()]).c_str())) {
      for (int i = 0; i < static_cast<int>(choices.size()); ++i) {
        const std::string label = entry(choices[i]) + "##size" + std::to_string(i);
        // A size marked too large stays listed but cannot be picked. With ImGui's default tooltip
        // flags the reason below shows on a disabled entry too.
        const ImGuiSelectableFlags flags =
            choices[i].too_large ? ImGuiSelectableFlags_Disabled : ImGuiSelectableFlags_None;
        if (ImGui::Selectable(label.c_str(), i == SizeIndex(), flags)) SizeIndex() = i;
        if (choices[i].too_large) {
          ImGui::SetItemTooltip("%s",
                                Translate("Too large for an H.264 video: a smaller size "
                                          "or a PNG sequence."));
        }
      }
      ImGui::EndCombo();
    }

    PropertyLabel(Translate("Format"));
    // The format is locked while a download is under way, so it stays the one the download was
    // started for.
    ImGui::BeginDisabled(downloading);
    const char* formats[] = {Translate("MP4 video (H.264)"), Translate("PNG sequence")};
    if (BeginLabelledCombo("##format", formats[mp4_ ? 0 : 1])) {
      if (ImGui::Selectable(formats[0], mp4_)) mp4_ = true;
      if (ImGui::Selectable(formats[1], !mp4_)) mp4_ = false;
      ImGui::EndCombo();
    }
    ImGui::EndDisabled();

    // Rules that cut or round overrule one_video_ without writing to it: the combo is greyed out
    // on the per-shot entry, and the earlier choice comes back once the rules are lifted.
    const bool cuts = CutsOrRounds(rules);
    PropertyLabel(Translate("Shots"),
                  cuts ? Translate("A clip is a shot's (or a part of one, past its end): a video "
                                   "each.")
                       : nullptr);
    const char* shots[] = {Translate("One video, cut shot to shot"), Translate("A video per shot")};
    ImGui::BeginDisabled(cuts);
    if (BeginLabelledCombo("##shots", shots[(one_video_ && !cuts) ? 0 : 1])) {
      if (ImGui::Selectable(shots[0], one_video_)) one_video_ = true;
      if (ImGui::Selectable(shots[1], !one_video_)) one_video_ = false;
      ImGui::EndCombo();
    }
    ImGui::EndDisabled();

    PropertyLabel(Translate("Control videos"),
                  Translate("Each goes out beside the video, the same frames, named _depth and "
                            "_pose."));
    ImGui::Checkbox(Translate("Depth"), &depth_);
    ImGui::SetItemTooltip("%s",
                          Translate("Near white to far black, as Depth Anything draws it: "
                                    "a video model's depth control."));
    ImGui::SameLine();
    ImGui::Checkbox(Translate("Pose (OpenPose)"), &pose_);
    ImGui::SetItemTooltip("%s",
                          Translate("The characters' skeletons in OpenPose's colours on "
                                    "black: a video model's pose control."));
    EndPropertyTable();
  }
  // These lines sit outside the table, hence the second test of open. mp4_ is read after the
  // format combo, so a switch to PNG drops the codec notice in the same frame.
  if (output.open) {
    HintText("%s", Translate("The sky and floor are the Backdrop's (first in the Outliner)."));
    if (mp4_) RenderCodecNotice();
  }
  EndPanel(output);

  const double fps = rules.fps > 0 ? rules.fps : composition_fps;
  const Panel shots = BeginPanel(Translate("Shots"));
  if (shots.open) {
    if (jobs.empty()) {
      ImGui::PushStyleColor(ImGuiCol_Text, ActivePalette().warning);
      ImGui::PushTextWrapPos(0.0f);
      // A plan refused for its length says so rather than blaming the cameras.
      const double frames = (document->range_end - document->range_start) * fps;
      // With the limit the text names, a range of 36,000 s at 30 fps makes 1,080,000 frames and
      // gets the first message; at 24 fps it makes 864,000, so an empty job list is put down to
      // the cameras.
      ImGui::TextUnformatted(
          frames > static_cast<double>(kMaxRenderFrames)
              ? Translate("The range has more than 1,000,000 frames: too long to render.")
              : Translate("There is no camera to see the range through. Add a camera: the "
                          "first is the active one, or cut to one on the Shots row."));
      ImGui::PopTextWrapPos();
      ImGui::PopStyleColor();
    } else {
      const ImGuiStyle& style = ImGui::GetStyle();
      const float row = ImGui::GetFontSize() + 2.0f * style.CellPadding.y;
      // The table grows to eight rows plus its header and scrolls beyond that: 3 jobs make it 4
      // rows high, 20 jobs make it 9. ScrollY needs such a height given.
      const float height = row * static_cast<float>(std::min<std::size_t>(jobs.size(), 8) + 1);
      if (ImGui::BeginTable(
              "##shot_list",
              3,
              ImGuiTableFlags_ScrollY | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV,
              ImVec2(0.0f, height))) {
        ImGui::TableSetupScrollFreeze(0, 1);
        ImGui::TableSetupColumn(Translate("Shot"), ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn(Translate("Time"));
        ImGui::TableSetupColumn(Translate("Frames"));
        ImGui::TableHeadersRow();
        for (const auto& job : jobs) {
          ImGui::TableNextRow();
          ImGui::TableNextColumn();
          ElidedText(job.name, ImGui::GetContentRegionAvail().x);
          ImGui::TableNextColumn();
          ImGui::Text(Translate("%.2f - %.2f s"), job.start, job.end);
          ImGui::TableNextColumn();
          // A job holds one time for each frame, so the size of times is the frame count.
          ImGui::Text("%d", static_cast<int>(job.times.size()));
        }
        ImGui::EndTable();
      }
      // The same test as for the Shots combo, made ahead of one_video_ because that choice does
      // not count while the rules cut or round. The hints print the rate with no decimals, so
      // 23.976 reads as 24.
      if (CutsOrRounds(rules)) {
        HintText(Translate("Each shot is written as its own clip at %.0f fps."), fps);
        if (rules.step > 1) {
          // With step 4 a shot of 78 frames becomes 81, three past its end, while one of 81 stays
          // as it is; hence at most step - 1 extra.
          HintText(Translate("Its frame count is rounded up to %dn + 1: up to %d frames past its "
                             "end, through the same camera."),
                   rules.step,
                   rules.step - 1);
        }
        if (rules.longest > 0) {
          HintText(Translate("One longer than %d frames is cut into parts (_p1, _p2, ...), the "
                             "last ending with the shot."),
                   rules.longest);
        }
      } else if (one_video_) {
        HintText(mp4_ ? Translate("The shots are written as one MP4 video at %.0f fps into the "
                                  "project's renders folder.")
                      : Translate("The shots are written as one PNG sequence (0001.png, ...) at "
                                  "%.0f fps into the project's renders folder."),
                 fps);
      } else {
        HintText(mp4_ ? Translate("Each shot is written as its own MP4 video at %.0f fps into "
                                  "the project's renders folder.")
                      : Translate("Each shot is written as its own PNG sequence (0001.png, ...) "
                                  "at %.0f fps into the project's renders folder."),
                 fps);
      }
    }
  }
  EndPanel(shots);

  ImGui::Dummy(ImVec2(0.0f, ImGui::GetStyle().ItemSpacing.y));
  // Worked out after the codec notice, so a copy deleted there in this frame is taken into
  // account. A PNG sequence does not wait for the codec.
  const bool fetch = mp4_ && !codec_ready_;
  ImGui::BeginDisabled(jobs.empty() || downloading);
  if (AccentButton(fetch ? Translate("Download and render") : Translate("Render"))) {
    if (fetch) {
      StartDownload();
    } else {
      Start(document);
    }
  }
  ImGui::EndDisabled();
  ImGui::SameLine();
  // Stays enabled during a download and only closes the popup; download_ is not touched here.
  if (ImGui::Button(Translate("Cancel"))) ImGui::CloseCurrentPopup();
}

// Called only while run_ is set. The face reads the run's counters and writes a single thing back,
// the stop flag.
void ComposeVideo::RenderProgress() {
  const RenderRun& run = *run_;
  // job_index is held to the last job, so with 3 jobs an index of 3 still shows "3 / 3" and the
  // subscript below stays in range. This counts on at least one job: size() - 1 would wrap round
  // on an empty list.
  const std::size_t current = std::min<std::size_t>(run.job_index, run.jobs.size() - 1);
  char counts[96];
  std::snprintf(counts,
                sizeof(counts),
                Translate("  %d / %d   (%d / %d)"),
                static_cast<int>(current + 1),
                static_cast<int>(run.jobs.size()),
                static_cast<int>(run.rendered),
                static_cast<int>(run.total));
  // A long shot name is shortened so that the counts stay in the bar, whole in its tooltip.
  const std::string& name = run.jobs[current].name;
  const std::string line = ElideHeadKeepTail(
      name, counts, ImGui::GetContentRegionAvail().x - 2.0f * ImGui::GetStyle().FramePadding.x);
  // A run whose total is still 0 shows an empty bar instead of dividing by zero.
  const float fraction =
      run.total == 0 ? 0.0f : static_cast<float>(run.rendered) / static_cast<float>(run.total);
  ImGui::ProgressBar(fraction, ImVec2(-FLT_MIN, 0.0f), line.c_str());
  // The line differs from name plus counts only when the name was shortened, and only then is the
  // tooltip needed. It belongs to the bar, so it comes right after it.
  if (line != name + counts) ItemTooltip(name.c_str());
  HintText("%s", run.folder.string().c_str());
  if (run.finishing) ImGui::TextUnformatted(Translate("Finishing the files..."));
  // Stopped before its folder was made: nothing is written, but the stop ends only once the
  // folder's making returns, which a folder that does not answer holds.
  if (run.stop && run.making) {
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(
        FormatTranslated("Stopping: waiting for the folder {} to answer", run.folder.string())
            .c_str());
    ImGui::PopTextWrapPos();
  }
  ImGui::Dummy(ImVec2(0.0f, ImGui::GetStyle().ItemSpacing.y));
  // Once a stop is asked for it cannot be taken back, and the finishing step cannot be stopped
  // from here.
  ImGui::BeginDisabled(run.stop || run.finishing);
  const std::string stop = std::string(kIconStop.utf8) + " " + Translate("Stop");
  // Only raises the flag. The dialog keeps this face until run_ is cleared elsewhere.
  if (ImGui::Button(stop.c_str())) run_->stop = true;
  ImGui::EndDisabled();
}

void ComposeVideo::RenderDone() {
  ImGui::PushTextWrapPos(0.0f);
  if (!message_.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, ActivePalette().error);
    ImGui::TextUnformatted(message_.c_str());
    ImGui::PopStyleColor();
  } else {
    ImGui::TextUnformatted(
        CountText(static_cast<int>(frames_written_), "%d frame written.", "%d frames written.")
            .c_str());
  }
  if (!done_folder_.empty()) ImGui::TextUnformatted(done_folder_.string().c_str());
  ImGui::PopTextWrapPos();
  ImGui::Dummy(ImVec2(0.0f, ImGui::GetStyle().ItemSpacing.y));
  // Offered after a failure too, as long as some frames were written before it.
  if (!done_folder_.empty() && frames_written_ > 0) {
    const std::string open = std::string(kIconFolderOpen.utf8) + " " + Translate("Open folder");
    if (ImGui::Button(open.c_str())) {
      // The answer arrives through a future, so the GUI does not wait for the shell. The folder is
      // remembered beside it to tie a later error to the right render.
      open_folder_ = OpenInShellReported(done_folder_);
      open_folder_for_ = done_folder_;
      open_folder_error_.clear();
    }
    ImGui::SameLine();
  }
  if (AccentButton(Translate("Close"))) {
    // Without this reset the next opening would show the old result instead of the setup.
    done_ = false;
    ImGui::CloseCurrentPopup();
  }
  // A desktop that cannot open folders would otherwise leave the button doing nothing visible.
  if (open_folder_.valid() &&
      open_folder_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    // get() leaves the future invalid, so the result is taken once and the poll stops. An empty
    // reason means that the folder opened.
    const std::string reason = open_folder_.get();
    if (!reason.empty()) {
      open_folder_error_ = Translate("The folder could not be opened:") +
                           (" " + open_folder_for_.string()) + " (" + reason + ")";
    }
  }
  // The comparison keeps an error about one render's folder from showing under the result of a
  // later render into another.
  if (!open_folder_error_.empty() && open_folder_for_ == done_folder_) {
    ErrorLine(open_folder_error_.c_str());
  }
}

}  // namespace quorvel
