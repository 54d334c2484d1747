// One network of a model folder run through ONNX Runtime: the session options chosen for an
// inference device, a session per batch size, the names and declared types of the network's
// tensors, and one run of a batch whose outputs come back as plain vectors.
//
// Thread safety: none. An OrtModel is set up and used by one thread at a time (the pipeline
// thread that owns its detector or estimator). Only OrtEnv's first call is synchronised.
#pragma once

#include <onnxruntime_cxx_api.h>
#include <opencv2/core/mat.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {

// The one ONNX Runtime environment of the process (warning level, log id "quorvel"), made on
// the first call and kept until the process ends. Its thread pool runs every session.
Ort::Env& OrtEnv();

// One network output of a run, converted to plain vectors.
struct TensorOutput {
  std::vector<int64_t> shape;
  std::vector<float> floats;  // float and float16 outputs, row-major; empty otherwise
  std::vector<int64_t> ints;  // int32 and int64 outputs, row-major; empty otherwise
};

// A tensor as the network declares it: element type and dimensions (-1 where the network
// leaves a dimension open; no dimensions at all when it declares no shape).
struct TensorInfo {
  std::string name;
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  std::vector<int64_t> shape;
};

// What a decoder needs of one output: its element kind and its dimensions, -1 for a dimension
// that may take any value. `form` describes the shape for messages, e.g. "[N, K, 5]".
struct OutputContract {
  enum Kind { kFloat, kInteger };
  Kind kind = kFloat;
  std::vector<int64_t> dims;
  std::string form;
};

class OrtModel {
 public:
  // The most sessions a model keeps; past it the least recently used one is released.
  static constexpr size_t kMaxSessions = 8;

  // Sets up the session options for `device` ("cpu"; "dml" and "cuda" select DirectML and
  // fall back to the CPU with one warning where DirectML is missing) and loads the network.
  // Throws std::invalid_argument "unknown inference device: <device>" and Ort::Exception.
  OrtModel(std::filesystem::path model_path, const std::string& device);
  OrtModel(const OrtModel&) = delete;
  OrtModel& operator=(const OrtModel&) = delete;

  // The session that runs batches of `batch_size`, made on first use. The first batch size
  // ever asked for takes over the session loaded at set-up.
  Ort::Session& GetSession(int64_t batch_size);

  // Runs one batch. `input` is one row of N*3*H*W floats (continuous CV_32F) and `shape` is
  // {N, 3, H, W}. Returns one TensorOutput per network output, in output order. A float16
  // network gets a converted copy; a float network reads `input` in place.
  std::vector<TensorOutput> Run(const cv::Mat& input, const std::array<int64_t, 4>& shape);

  // From now on the first use of each new batch size is logged (at most 8 lines).
  void SetLogNewBatchSizes(bool enabled) { log_new_batch_sizes_ = enabled; }

  // Throws std::runtime_error naming the model file unless input 0 holds float or float16
  // values and its declared shape (where it declares one) fits [N, 3, height, width] with the
  // batch size N left open.
  void CheckDeclaredInput(int height, int width) const;

  // Throws std::runtime_error naming the model file unless the network declares at least
  // `contracts.size()` outputs whose element kinds fit and whose declared dimensions do not
  // contradict the contracts (open or undeclared dimensions are checked by CheckOutputs).
  void CheckDeclaredOutputs(const std::vector<OutputContract>& contracts) const;

  // Throws std::runtime_error naming the model file unless the outputs of a run have the
  // contracts' ranks and dimensions (-1 matches anything) and hold values of their kind.
  void CheckOutputs(const std::vector<TensorOutput>& outputs,
                    const std::vector<OutputContract>& contracts) const;

  const std::filesystem::path& ModelPath() const { return model_path_; }
  const std::string& InputName() const { return input_name_; }
  const std::vector<std::string>& OutputNames() const { return output_names_; }
  bool InputIsFloat16() const { return input_is_float16_; }
  const TensorInfo& InputInfo() const { return input_info_; }
  const std::vector<TensorInfo>& OutputInfo() const { return output_info_; }
  // The batch sizes that hold a session now, ascending.
  std::vector<int64_t> SessionBatchSizes() const;

 private:
  struct SessionSlot {
    std::unique_ptr<Ort::Session> session;
    uint64_t last_use = 0;
  };

  // Released in reverse order: output names, input name, sessions, options, path.
  std::filesystem::path model_path_;
  Ort::SessionOptions session_options_;
  std::map<int64_t, SessionSlot> sessions_;
  uint64_t use_clock_ = 0;
  bool log_new_batch_sizes_ = false;
  int logged_batch_sizes_ = 0;
  TensorInfo input_info_;
  std::vector<TensorInfo> output_info_;
  std::string input_name_;
  std::vector<std::string> output_names_;
  bool input_is_float16_ = false;
};

}  // namespace quorvel
