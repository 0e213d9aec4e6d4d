// The tfjs weights format: a JSON list of groups, each naming its shard files ("paths") and
// its tensors ("weights") in the order their bytes follow one another through the group's
// shards, concatenated.
#include "portrait_model/tfjs_weights.h"

#include "nn/half.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace portrait_model {

namespace {

// Decodes tensors from raw shard bytes into floats, guided by a JSON manifest. read_tfjs_weights
// loads the manifest and the shards it names; decode_tfjs_weights then joins the shards of a group
// and walks its entries with a running byte offset. For each entry parse_storage picks the width
// and number format, and decode_values converts the bytes. Only the order and size of the entries
// place a tensor in the bytes, so one wrong size would shift everything after it in the group.
// TfjsWeights::get hands out the result once the shape has been checked.
std::string shape_text(const std::vector<int>& shape)
{
    std::string text = "[";
    for (size_t i = 0; i < shape.size(); ++i) {
        text += (i ? ", " : "") + std::to_string(shape[i]);
    }
    return text + "]";
}

// How one tensor is stored in the shard.
struct Storage
{
    // Also selects the branch in decode_values: width 4 is read as float32 or int32, and the two
    // flags settle what the width leaves open.
    int bytes_per_value = 4; // 4 float32 or int32, 1 uint8, 2 uint16 or float16
    bool float16 = false;    // IEEE half floats (the float16 quantisation)
    bool int32 = false;      // integers (shapes, paddings of a graph model)
    // Used only for uint8 and uint16, where value = stored * scale + min.
    double scale = 1.0;
    double min = 0.0;
};

// Translates an entry's dtype and optional quantisation into a Storage. The uint8 and uint16 paths
// set only the fields they need, so the caller passes a fresh Storage.
nn::Status parse_storage(const QJsonObject& entry, const std::string& name, Storage& storage)
{
    const QString dtype = entry.value("dtype").toString();
    // Integers are accepted only unquantised; a quantised int32 falls through to the dtype error
    // below.
    if (dtype == "int32" && !entry.contains("quantization")) {
        storage = Storage{};
        storage.int32 = true;
        return nn::Status::ok();
    }
    if (dtype != "float32") {
        return nn::Status::error("tensor " + name + ": dtype " + dtype.toStdString() +
                                 " is not supported (float32, and int32 unquantised)");
    }
    if (!entry.contains("quantization")) {
        storage = Storage{};
        return nn::Status::ok();
    }
    const QJsonObject quantization = entry.value("quantization").toObject();
    const QString stored = quantization.value("dtype").toString();
    // Half floats carry their own range, so they return before scale and min are required.
    if (stored == "float16") {
        storage = Storage{};
        storage.bytes_per_value = 2;
        storage.float16 = true;
        return nn::Status::ok();
    }
    if (stored == "uint8") {
        storage.bytes_per_value = 1;
    } else if (stored == "uint16") {
        storage.bytes_per_value = 2;
    } else {
        return nn::Status::error("tensor " + name + ": quantisation " + stored.toStdString() +
                                 " is not supported (uint8, uint16 and float16 only)");
    }
    // Without this test a missing number would read as 0, and a missing scale would turn the whole
    // tensor into one constant.
    if (!quantization.value("scale").isDouble() || !quantization.value("min").isDouble()) {
        return nn::Status::error("tensor " + name + ": quantisation without numeric scale and min");
    }
    storage.scale = quantization.value("scale").toDouble();
    storage.min = quantization.value("min").toDouble();
    return nn::Status::ok();
}

// The values of one tensor from `count` stored values at `data`.
std::vector<float> decode_values(const unsigned char* data, size_t count, const Storage& storage)
{
    std::vector<float> values(count);
    for (size_t i = 0; i < count; ++i) {
        if (storage.bytes_per_value == 4) {
            // The bytes are joined lowest first, so the result does not depend on the machine's
            // byte order and data need not be aligned.
            uint32_t bits = uint32_t(data[4 * i]) | uint32_t(data[4 * i + 1]) << 8 | uint32_t(data[4 * i + 2]) << 16 |
                            uint32_t(data[4 * i + 3]) << 24;
            if (storage.int32) {
                int32_t integer = 0;
                std::memcpy(&integer, &bits, sizeof bits);
                // Exact up to 2^24 in magnitude; larger integers may be rounded.
                values[i] = float(integer);
            } else {
                std::memcpy(&values[i], &bits, sizeof bits);
            }
        } else if (storage.float16) {
            // The bytes 0x00 0x3C join to 0x3C00, which is 1.0 as a half float.
            values[i] = nn::half_to_float(uint16_t(data[2 * i] | data[2 * i + 1] << 8));
        } else {
            // With scale 0.5 and min -2, a stored 10 becomes 10 * 0.5 - 2 = 3.
            const uint32_t q =
                storage.bytes_per_value == 1 ? data[i] : uint32_t(data[2 * i]) | uint32_t(data[2 * i + 1]) << 8;
            // Two roundings in double, then one to float: what the tfjs expression
            // `v * scale + min` stored into a Float32Array gives (no fused multiply-add).
            const double product = double(q) * storage.scale;
            values[i] = static_cast<float>(product + storage.min);
        }
    }
    return values;
}

} // namespace

// The pointer refers into the tensors map, so it holds only until that entry is removed, for
// instance by decoding into the same object again. On an error tensor is left unchanged.
nn::Status TfjsWeights::get(const std::string& name, const std::vector<int>& shape, const TfjsTensor*& tensor) const
{
    const auto found = tensors.find(name);
    if (found == tensors.end()) {
        return nn::Status::error("the weights have no tensor " + name);
    }
    // Shapes must agree dimension by dimension: [1, 1, 16] does not match [16], although both hold
    // 16 values.
    if (found->second.shape != shape) {
        return nn::Status::error("tensor " + name + " has shape " + shape_text(found->second.shape) + ", expected " +
                                 shape_text(shape));
    }
    tensor = &found->second;
    return nn::Status::ok();
}

// Replaces the contents of weights. A failure after the clear leaves the tensors decoded up to
// that point.
nn::Status decode_tfjs_weights(const std::string& manifest_json, const std::map<std::string, std::string>& shards,
                               TfjsWeights& weights)
{
    QJsonParseError parse_error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(manifest_json), &parse_error);
    if (document.isNull()) {
        return nn::Status::error("the manifest is not JSON: " + parse_error.errorString().toStdString());
    }
    if (!document.isArray() || document.array().isEmpty()) {
        return nn::Status::error("the manifest is not a list of weight groups");
    }
    weights.tensors.clear();
    for (const QJsonValue group_value : document.array()) {
        const QJsonObject group = group_value.toObject();
        const QJsonArray paths = group.value("paths").toArray();
        const QJsonArray entries = group.value("weights").toArray();
        if (paths.isEmpty() || entries.isEmpty()) {
            return nn::Status::error("a weight group without paths or weights");
        }
        // Joined before decoding, because a tensor may begin in one shard and end in the next.
        std::string bytes;
        for (const QJsonValue& path : paths) {
            const auto shard = shards.find(path.toString().toStdString());
            if (shard == shards.end()) {
                return nn::Status::error("shard " + path.toString().toStdString() + " is missing");
            }
            bytes += shard->second;
        }
        // Starts again at 0 for each group, as a group has its own shards.
        size_t offset = 0;
        for (const QJsonValue& entry_value : entries) {
            const QJsonObject entry = entry_value.toObject();
            const std::string name = entry.value("name").toString().toStdString();
            if (name.empty()) {
                return nn::Status::error("a tensor without a name");
            }
            // Names must be unique across all groups, not just within one, since they share a
            // single map.
            if (weights.tensors.count(name)) {
                return nn::Status::error("tensor " + name + " appears twice");
            }
            TfjsTensor tensor;
            // An empty shape is a scalar and keeps the count at 1; a dimension of 0 makes it 0,
            // and the tensor then takes no bytes.
            size_t count = 1;
            for (const QJsonValue dim : entry.value("shape").toArray()) {
                // The last comparison refuses fractions: 2.5 does not equal its integer reading.
                if (!dim.isDouble() || dim.toDouble() < 0 || dim.toDouble() > 1e8 || dim.toDouble() != dim.toInt()) {
                    return nn::Status::error("tensor " + name + ": shape is not a list of sizes");
                }
                tensor.shape.push_back(dim.toInt());
                count *= size_t(dim.toInt());
            }
            Storage storage;
            nn::Status status = parse_storage(entry, name, storage);
            if (!status) {
                return status;
            }
            const size_t size = count * size_t(storage.bytes_per_value);
            // The offset never passes the end, because it advances only after this test, so the
            // unsigned subtraction cannot wrap around.
            if (bytes.size() - offset < size) {
                return nn::Status::error("tensor " + name + " needs " + std::to_string(size) + " bytes at offset " +
                                         std::to_string(offset) + ", but the shards hold " +
                                         std::to_string(bytes.size()));
            }
            tensor.values =
                decode_values(reinterpret_cast<const unsigned char*>(bytes.data()) + offset, count, storage);
            offset += size;
            weights.tensors.emplace(name, std::move(tensor));
        }
        // Bytes left over mean that the manifest and the shards do not belong together, even if
        // every tensor found enough data.
        if (offset != bytes.size()) {
            return nn::Status::error("the shards hold " + std::to_string(bytes.size()) + " bytes, the tensors use " +
                                     std::to_string(offset));
        }
    }
    return nn::Status::ok();
}

// Returns false if the file cannot be opened; an empty file gives an empty string and true.
bool read_whole_file(const std::filesystem::path& path, std::string& bytes)
{
    // Binary mode, because translating line ends would alter weight bytes on Windows.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    bytes = buffer.str();
    return bool(in) || in.eof();
}

// Reads the manifest and the shards from one folder, then leaves the decoding and its checks to
// decode_tfjs_weights.
nn::Status read_tfjs_weights(const std::string& manifest_path, TfjsWeights& weights)
{
    std::string manifest;
    if (!read_whole_file(manifest_path, manifest)) {
        return nn::Status::error("cannot read " + manifest_path);
    }
    // The shard names come from the manifest itself.
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(manifest));
    std::map<std::string, std::string> shards;
    const std::filesystem::path folder = std::filesystem::path(manifest_path).parent_path();
    for (const QJsonValue group : document.array()) {
        for (const QJsonValue path : group.toObject().value("paths").toArray()) {
            const std::string name = path.toString().toStdString();
            // "group1-shard1of2.bin" passes, while "sub/a.bin" and "../a.bin" are refused before a
            // path is built from them.
            if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos) {
                return nn::Status::error(manifest_path + ": shard name \"" + name + "\" is not a plain file name");
            }
            std::string bytes;
            if (!read_whole_file(folder / name, bytes)) {
                return nn::Status::error("cannot read " + (folder / name).string());
            }
            // Stored under the name as the manifest spells it, which is the key the decoder looks
            // up.
            shards[name] = std::move(bytes);
        }
    }
    return decode_tfjs_weights(manifest, shards, weights).with_context(manifest_path);
}

} // namespace portrait_model
