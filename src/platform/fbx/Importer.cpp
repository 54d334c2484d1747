/*
 * Turns a path into a scene in two stages with bytes_ between them: Initialize loads the file and
 * looks only at its header, Import parses the buffer and passes the records to BuildScene. Parsing
 * errors arrive as exceptions, which both methods turn into error_ and false; ReadScene turns that
 * back into an exception. Import does nothing until Initialize has succeeded.
 */
#include "platform/fbx/Importer.h"

#include "platform/fbx/AsciiReader.h"
#include "platform/fbx/BinaryReader.h"
#include "platform/fbx/FileErrors.h"
#include "platform/fbx/SceneReader.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace quorvel::fbx {
namespace {

// Files are read whole; this bounds what a bad path (a device, a huge foreign file) can ask for.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{4} << 30;

// A view, not a copy: it is valid only while `bytes` lives unchanged.
std::string_view AsText(const std::vector<std::uint8_t>& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The version of a binary header, or the one an ASCII file states, without parsing the body.
int HeaderVersion(const std::vector<std::uint8_t>& bytes, const std::string& path) {
  if (HasBinaryMagic(bytes)) {
    if (bytes.size() < 27) throw TruncatedFile(path, "the file ends inside its header");
    std::uint32_t version = 0;
    for (int i = 0; i < 4; ++i) version |= std::uint32_t{bytes[23 + i]} << (8 * i);
    // Clamped before the cast so that 0xffffffff stays a large positive number, out of range,
    // rather than becoming -1.
    const int v = version > 1000000 ? 1000000 : static_cast<int>(version);
    CheckFbxVersion(v, path);
    return v;
  }
  if (LooksLikeAsciiFbx(AsText(bytes))) return 0;  // known after parsing
  throw std::runtime_error("not an FBX file: " + path);
}

}  // namespace

RecordDocument ReadRecords(const std::vector<std::uint8_t>& bytes, const std::string& file) {
  if (HasBinaryMagic(bytes)) return ReadBinaryRecords(bytes, file);
  if (LooksLikeAsciiFbx(AsText(bytes))) return ReadAsciiRecords(AsText(bytes), file);
  throw std::runtime_error("not an FBX file: " + file);
}

bool Importer::Initialize(const std::string& path) {
  path_ = path;
  bytes_.clear();
  error_.clear();
  initialized_ = false;
  std::error_code ec;
  // Tested first because some platforms open a folder as a stream and fail only on reading. The
  // error_code overload keeps a failed query from throwing.
  if (std::filesystem::is_directory(path, ec)) {
    error_ = "cannot open " + path + ": it is a folder";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error_ = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  // tellg gives -1 on failure, so the sign is tested before the cast to unsigned, which would make
  // it huge.
  if (size < 0 || static_cast<std::uint64_t>(size) > kMaxFileBytes) {
    error_ = size < 0 ? "cannot read " + path : "file too large to read: " + path;
    return false;
  }
  if (size == 0) {
    // Said as it is: "not an FBX file" would send the user looking for the wrong fault.
    error_ = "the file is empty: " + path;
    return false;
  }
  bytes_.resize(static_cast<std::size_t>(size));
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes_.data()), size)) {
    error_ = "cannot read " + path;
    bytes_.clear();
    return false;
  }
  try {
    binary_ = HasBinaryMagic(bytes_);
    version_ = HeaderVersion(bytes_, path);
  } catch (const std::exception& e) {
    error_ = e.what();
    bytes_.clear();
    return false;
  }
  initialized_ = true;
  return true;
}

bool Importer::Import(Scene& scene) {
  if (!initialized_) {
    // Keeps the reason left by a failed Initialize instead of covering it with this general text.
    if (error_.empty()) error_ = "the importer was not initialized";
    return false;
  }
  try {
    const RecordDocument document = ReadRecords(bytes_, path_);
    // Replaces the 0 that Initialize leaves for an ASCII file.
    version_ = document.version;
    BuildScene(document, path_, scene);
  } catch (const std::exception& e) {
    error_ = e.what();
    return false;
  }
  return true;
}

std::unique_ptr<Scene> ReadScene(const std::string& path) {
  Importer importer;
  if (!importer.Initialize(path)) throw std::runtime_error(importer.GetErrorString());
  // Owned here until complete, so a failed import frees the partly filled scene.
  auto scene = std::make_unique<Scene>();
  if (!importer.Import(*scene)) throw std::runtime_error(importer.GetErrorString());
  return scene;
}

}  // namespace quorvel::fbx
