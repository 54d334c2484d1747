/*
 * Loads a network with ONNX Runtime and runs it on batches, keeping one session per batch size in
 * a bounded set that drops the least recently used. The constructor settles the device and loads a
 * set-up session, from which it reads the names, types and shapes of the input and outputs. Run
 * validates the caller's matrix, presents it as a tensor, picks the session and copies the results
 * out. The declared checks compare what the network states with what is wanted, while CheckOutputs
 * does so for the results of an actual run.
 */
#include "pipeline/perception/OrtModel.h"

#include "core/Log.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace quorvel {
namespace {

constexpr const char* kDirectMlProvider = "DmlExecutionProvider";
// Lines written for new batch sizes per model, at most.
constexpr int kMaxBatchSizeLines = 8;

// This asks which providers the ONNX Runtime library in use was built with.
bool HasDirectMl() {
  const std::vector<std::string> providers = Ort::GetAvailableProviders();
  return std::find(providers.begin(), providers.end(), kDirectMlProvider) != providers.end();
}

// The name of the folder that holds the network, for log lines.
std::string FolderName(const std::filesystem::path& model_path) {
  // A path such as a/b/net.onnx gives b; a bare file name gives an empty string.
  return model_path.parent_path().filename().string();
}

std::string TypeName(ONNXTensorElementDataType type) {
  switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
      return "float";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16:
      return "float16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE:
      return "double";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
      return "int32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
      return "int64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8:
      return "uint8";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL:
      return "bool";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING:
      return "string";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED:
      return "no tensor";
    default:
      // A type without a name here still shows its number, so the error message can identify it.
      return "element type " + std::to_string(static_cast<int>(type));
  }
}

bool IsFloatType(ONNXTensorElementDataType type) {
  return type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT ||
         type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16;
}

bool IsIntegerType(ONNXTensorElementDataType type) {
  return type == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32 || type == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
}

std::string ShapeText(const std::vector<int64_t>& shape) {
  std::ostringstream text;
  text << '[';
  for (size_t i = 0; i < shape.size(); ++i) text << (i ? ", " : "") << shape[i];
  text << ']';
  return text.str();
}

// Whether a shape fits a wanted one of the same rank, a negative dimension on either side
// (open in the network, or any value for the decoder) fitting anything.
bool ShapeFits(const std::vector<int64_t>& shape, const std::vector<int64_t>& want) {
  // A wanted [-1, 3, 640, 640] is met by [8, 3, 640, 640] and by [-1, 3, -1, -1], but not by [3,
  // 640, 640], whose rank differs.
  if (shape.size() != want.size()) return false;
  for (size_t d = 0; d < want.size(); ++d) {
    if (want[d] >= 0 && shape[d] >= 0 && want[d] != shape[d]) return false;
  }
  return true;
}

// `type_info` is taken by value: the shape info below is a view into it and must not outlive it.
TensorInfo ReadTensorInfo(std::string name, Ort::TypeInfo type_info) {
  TensorInfo info;
  info.name = std::move(name);
  // A sequence or map has no single element type or shape to read, so only the name is filled and
  // the other members keep their defaults.
  if (type_info.GetONNXType() != ONNX_TYPE_TENSOR) return info;
  const auto tensor_info = type_info.GetTensorTypeAndShapeInfo();
  info.type = tensor_info.GetElementType();
  info.shape = tensor_info.GetShape();
  return info;
}

}  // namespace

Ort::Env& OrtEnv() {
  // Never destroyed: sessions of models that outlive static destruction may still refer to it.
  // Its one thread pool (a thread per core) serves every session: a model keeps a session per
  // batch size, and a pool per session would start a full set of threads for each.
  static Ort::Env* const env = [] {
    const Ort::ThreadingOptions threading;
    return new Ort::Env(threading, ORT_LOGGING_LEVEL_WARNING, "quorvel");
  }();
  return *env;
}

// The session options must be complete before the first GetSession call, because every session is
// created from them. An unknown device throws before the network is loaded.
OrtModel::OrtModel(std::filesystem::path model_path, const std::string& device)
    : model_path_(std::move(model_path)) {
  OrtEnv();
  session_options_.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
  // This makes sessions use the thread pools of the shared environment. It depends on OrtEnv
  // creating that environment with ThreadingOptions; without global pools, session creation would
  // fail.
  session_options_.DisablePerSessionThreads();
  if (device == "cpu") {
    // ONNX Runtime's default CPU provider runs the network.
  } else if (device == "dml" || device == "cuda") {
    if (HasDirectMl()) {
      // DirectML needs fixed memory patterns off and sequential execution.
      session_options_.DisableMemPattern();
      session_options_.SetExecutionMode(ExecutionMode::ORT_SEQUENTIAL);
      session_options_.AppendExecutionProvider(
          "DML", {{"performance_preference", "high_performance"}, {"device_filter", "gpu"}});
    } else {
      // Without DirectML the stored default device ("cuda") could never run a network here.
      LogLine(kLogWarning) << "[inference] " << FolderName(model_path_) << ": device \"" << device
                           << "\" needs DirectML, which this system does not have; running on "
                              "the CPU";
    }
  } else {
    throw std::invalid_argument("unknown inference device: " + device);
  }

  // Key 0 marks the set-up session. It cannot clash with a real batch size, because Run rejects
  // dimensions below 1.
  Ort::Session& session = GetSession(0);
  if (session.GetInputCount() < 1) {
    throw std::runtime_error(model_path_.string() + ": the network has no input");
  }
  Ort::AllocatorWithDefaultOptions allocator;
  // The returned name is owned by a temporary that frees it at the end of the statement, so it is
  // copied into a string at once.
  input_name_ = session.GetInputNameAllocated(0, allocator).get();
  input_info_ = ReadTensorInfo(input_name_, session.GetInputTypeInfo(0));
  input_is_float16_ = input_info_.type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16;
  const size_t output_count = session.GetOutputCount();
  // Names and infos are appended in step, so one index means the same output in both lists, in the
  // results of Run and in the contracts.
  for (size_t i = 0; i < output_count; ++i) {
    output_names_.push_back(session.GetOutputNameAllocated(i, allocator).get());
    output_info_.push_back(ReadTensorInfo(output_names_.back(), session.GetOutputTypeInfo(i)));
  }
}

// Takes the first case that applies: a session already held for this size, the set-up session
// under a new key, or a freshly loaded one. Batches of 4, 8 and 4 therefore rekey the set-up
// session, load once, and then reuse the first. The reference is good only until its slot is
// evicted, so callers should use it at once rather than keep it.
Ort::Session& OrtModel::GetSession(int64_t batch_size) {
  ++use_clock_;
  if (auto found = sessions_.find(batch_size); found != sessions_.end()) {
    found->second.last_use = use_clock_;
    return *found->second.session;
  }
  if (sessions_.size() == 1 && sessions_.begin()->first == 0) {
    // The first batch size ever run takes over the set-up session: nothing loads, nothing logs.
    SessionSlot slot = std::move(sessions_.begin()->second);
    // The slot has been moved out beforehand; clearing first would destroy the session that is
    // about to be reused.
    sessions_.clear();
    slot.last_use = use_clock_;
    return *sessions_.emplace(batch_size, std::move(slot)).first->second.session;
  }
  if (log_new_batch_sizes_) {
    // The counter rises even when no line is written, so the first eight loads are logged and the
    // ninth and later ones stay silent.
    if (logged_batch_sizes_++ < kMaxBatchSizeLines) {
      LogLine(kLogInfo) << "[inference] " << FolderName(model_path_) << ": batch of " << batch_size
                        << " seen for the first time; making it ready";
    }
  }
  SessionSlot slot;
  // Loading comes before eviction, so a load that throws leaves the held sessions as they were.
  // The price is one network copy above the limit for a moment.
  slot.session = std::make_unique<Ort::Session>(OrtEnv(), model_path_.c_str(), session_options_);
  slot.last_use = use_clock_;
  if (sessions_.size() >= kMaxSessions) {
    // A bounded set: each session holds a full copy of the network.
    auto oldest =
        std::min_element(sessions_.begin(), sessions_.end(), [](const auto& a, const auto& b) {
          // The clock rises on each GetSession call, so no two slots share a value and the
          // smallest marks the longest unused. The new slot is not in the map yet and cannot be
          // chosen.
          return a.second.last_use < b.second.last_use;
        });
    sessions_.erase(oldest);
  }
  return *sessions_.emplace(batch_size, std::move(slot)).first->second.session;
}

// The first dimension of the shape is the batch size and selects the session. All argument checks
// come before that, so a rejected call neither loads nor evicts one.
std::vector<TensorOutput> OrtModel::Run(const cv::Mat& input, const std::array<int64_t, 4>& shape) {
  int64_t count = 1;
  for (int64_t d : shape) {
    if (d < 1)
      throw std::invalid_argument("input shape " + ShapeText({shape.begin(), shape.end()}) +
                                  " of " + model_path_.string() + " has an empty dimension");
    // A shape of [2, 3, 256, 192] gives 294912 values.
    count *= d;
  }
  // The type test also demands a single channel, which makes total() a count of floats. The data
  // must be continuous because the tensor treats it as one flat block.
  if (input.type() != CV_32F || !input.isContinuous() ||
      static_cast<int64_t>(input.total()) != count) {
    throw std::invalid_argument("input of " + model_path_.string() + " needs " +
                                std::to_string(count) + " continuous floats for shape " +
                                ShapeText({shape.begin(), shape.end()}));
  }

  const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  // The tensor points into this matrix or the caller's buffer and owns neither, so the matrix is
  // declared out here to stay alive until the session has run.
  cv::Mat half;
  Ort::Value tensor{nullptr};
  if (input_is_float16_) {
    input.convertTo(half, CV_16F);
    // This overload takes the buffer size in bytes, two per half-precision value, while the typed
    // one below takes a count of elements.
    tensor = Ort::Value::CreateTensor(memory,
                                      half.data,
                                      static_cast<size_t>(count) * 2,
                                      shape.data(),
                                      shape.size(),
                                      ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16);
  } else {
    // ONNX Runtime only reads an input tensor; wrapping the caller's buffer avoids a copy.
    tensor = Ort::Value::CreateTensor<float>(memory,
                                             const_cast<float*>(input.ptr<float>()),
                                             static_cast<size_t>(count),
                                             shape.data(),
                                             shape.size());
  }

  Ort::Session& session = GetSession(shape[0]);
  const char* input_name = input_name_.c_str();
  // These pointers refer to the strings in output_names_, which must not change during the run.
  // Results come back in the order of the requested names.
  std::vector<const char*> output_names;
  for (const std::string& name : output_names_) output_names.push_back(name.c_str());
  std::vector<Ort::Value> values = session.Run(
      Ort::RunOptions{nullptr}, &input_name, &tensor, 1, output_names.data(), output_names.size());

  // The results are copied out because the ONNX Runtime values, and the memory behind them, are
  // released when this method returns.
  std::vector<TensorOutput> outputs(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    if (!values[i].IsTensor())
      throw std::runtime_error("unsupported output type of " + output_names_[i]);
    const auto info = values[i].GetTensorTypeAndShapeInfo();
    TensorOutput& out = outputs[i];
    out.shape = info.GetShape();
    const size_t n = info.GetElementCount();
    switch (info.GetElementType()) {
      case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: {
        const float* data = values[i].GetTensorData<float>();
        out.floats.assign(data, data + n);
        break;
      }
      case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16: {
        out.floats.resize(n);
        // An output with a zero dimension has no elements to convert and leaves an empty vector
        // beside its shape.
        if (n > 0) {
          const cv::Mat src(
              1, static_cast<int>(n), CV_16F, const_cast<void*>(values[i].GetTensorRawData()));
          // This matrix is only a header over out.floats. Its size and type already match the
          // conversion's result, so convertTo writes straight into the vector instead of
          // allocating.
          cv::Mat dst(1, static_cast<int>(n), CV_32F, out.floats.data());
          src.convertTo(dst, CV_32F);
        }
        break;
      }
      case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: {
        const int64_t* data = values[i].GetTensorData<int64_t>();
        out.ints.assign(data, data + n);
        break;
      }
      // Both integer widths end up in out.ints, so the integer kind of a contract covers either.
      case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: {
        const int32_t* data = values[i].GetTensorData<int32_t>();
        out.ints.assign(data, data + n);
        break;
      }
      default:
        throw std::runtime_error("unsupported output type of " + output_names_[i]);
    }
  }
  return outputs;
}

// Throws on the first mismatch, testing the element type before the shape. Half precision is
// accepted because Run converts the caller's floats itself.
void OrtModel::CheckDeclaredInput(int height, int width) const {
  const std::string file = model_path_.string();
  if (!IsFloatType(input_info_.type)) {
    throw std::runtime_error(file + ": input " + input_info_.name + " holds " +
                             TypeName(input_info_.type) +
                             " values; float or float16 values are needed");
  }
  // With no declared dimensions there is nothing to compare, and indexing the batch dimension
  // below would read past the end.
  if (input_info_.shape.empty()) return;
  // Batches of every size are run (the number of cameras, the buckets of boxes).
  if (input_info_.shape[0] >= 0) {
    throw std::runtime_error(file + ": input " + input_info_.name + " takes batches of " +
                             std::to_string(input_info_.shape[0]) +
                             " only; an open batch size is needed");
  }
  // The batch dimension is known to be open by now. For a 640 x 640 setting, [-1, 3, -1, -1]
  // passes and [-1, 3, 320, 320] fails.
  if (!ShapeFits(input_info_.shape, {-1, 3, height, width})) {
    throw std::runtime_error(file + ": input " + input_info_.name + " has shape " +
                             ShapeText(input_info_.shape) + "; pipeline.json asks for [N, 3, " +
                             std::to_string(height) + ", " + std::to_string(width) + "]");
  }
}

// Contracts are matched to outputs by position, not by name, and outputs beyond the last contract
// are ignored.
void OrtModel::CheckDeclaredOutputs(const std::vector<OutputContract>& contracts) const {
  const std::string file = model_path_.string();
  if (output_info_.size() < contracts.size()) {
    throw std::runtime_error(file + ": the network has " + std::to_string(output_info_.size()) +
                             " outputs; " + std::to_string(contracts.size()) + " are needed");
  }
  for (size_t i = 0; i < contracts.size(); ++i) {
    const TensorInfo& info = output_info_[i];
    const OutputContract& want = contracts[i];
    const bool kind_fits =
        want.kind == OutputContract::kFloat ? IsFloatType(info.type) : IsIntegerType(info.type);
    if (!kind_fits) {
      throw std::runtime_error(
          file + ": output " + info.name + " holds " + TypeName(info.type) + " values; " +
          (want.kind == OutputContract::kFloat ? "float or float16" : "int32 or int64") +
          " values are needed");
    }
    // A network that declares no shape is checked on its first run.
    if (info.shape.empty()) continue;
    if (!ShapeFits(info.shape, want.dims)) {
      throw std::runtime_error(file + ": output " + info.name + " has shape " +
                               ShapeText(info.shape) + "; " + want.form + " is needed");
    }
  }
}

// This repeats the contract test on real results, which catches networks that declare no shape or
// leave dimensions open. A negative dimension in the contract still accepts any size.
void OrtModel::CheckOutputs(const std::vector<TensorOutput>& outputs,
                            const std::vector<OutputContract>& contracts) const {
  const std::string file = model_path_.string();
  if (outputs.size() < contracts.size()) {
    throw std::runtime_error(file + ": the network gave " + std::to_string(outputs.size()) +
                             " outputs; " + std::to_string(contracts.size()) + " are needed");
  }
  for (size_t i = 0; i < contracts.size(); ++i) {
    const TensorOutput& out = outputs[i];
    const OutputContract& want = contracts[i];
    // The fallback makes the whole expression a temporary string, which the const reference keeps
    // alive for the rest of the loop body.
    const std::string& name = i < output_names_.size() ? output_names_[i] : std::to_string(i);
    if (!ShapeFits(out.shape, want.dims)) {
      throw std::runtime_error(file + ": output " + name + " has shape " + ShapeText(out.shape) +
                               "; " + want.form + " is needed");
    }
    // Run fills at most one of the two vectors, so the kind is judged by the other being empty. A
    // result without elements leaves both empty and passes for either kind.
    const bool kind_fits =
        want.kind == OutputContract::kFloat ? out.ints.empty() : out.floats.empty();
    if (!kind_fits) {
      throw std::runtime_error(
          file + ": output " + name + " holds " +
          (want.kind == OutputContract::kFloat ? "integers; floats" : "floats; integers") +
          " are needed");
    }
  }
}

// Before the first run the list holds just 0, the key of the set-up session.
std::vector<int64_t> OrtModel::SessionBatchSizes() const {
  std::vector<int64_t> sizes;
  for (const auto& [size, slot] : sessions_) sizes.push_back(size);
  return sizes;
}

}  // namespace quorvel
