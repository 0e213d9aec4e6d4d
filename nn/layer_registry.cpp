// The one table from a layer's type name to its factory.
//
// The entries live in layer_list.inc, one NN_LAYER(TypeName, ClassName, "header") line each.
#include "nn/layer.h"

#include <functional>
#include <map>

#define NN_LAYER_INCLUDES
#include "nn/layer_list.inc"
#undef NN_LAYER_INCLUDES

namespace nn {

namespace {

using Factory = std::unique_ptr<Layer> (*)();

template <class T> std::unique_ptr<Layer> make()
{
    return std::make_unique<T>();
}

const std::map<std::string, Factory>& table()
{
    static const std::map<std::string, Factory> entries = {
#define NN_LAYER(type_name, class_name) {#type_name, &make<class_name>},
#include "nn/layer_list.inc"
#undef NN_LAYER
    };
    return entries;
}

} // namespace

std::unique_ptr<Layer> create_layer(const std::string& type)
{
    auto it = table().find(type);
    if (it == table().end())
        return nullptr;
    auto layer = it->second();
    layer->type = type;
    return layer;
}

bool is_layer_supported(const std::string& type)
{
    return table().count(type) != 0;
}

} // namespace nn
