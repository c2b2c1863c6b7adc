// list --json. The JSON library does the escaping; a name that is not UTF-8
// (a code page's bytes) shows with replacement characters in "name", and
// exactly in "name_hex".
#include <nlohmann/json.hpp>

#include "tools/mkbundle/mkbundle.h"

namespace mkbundle {

std::string ListJson(const fs::path& bundle, const std::vector<Block>& blocks) {
  using Json = nlohmann::ordered_json;
  Json rows = Json::array();
  for (const Block& block : blocks) {
    const BlockTrailer& t = block.trailer;
    BlockMethod method = MethodOf(bundle, block);
    std::string name = NameOf(t);
    rows.push_back({
        {"offset", block.dataOffset},
        {"tag", TagText(t.tag)},
        {"method", method.field == METHOD_STORED ? "stored" : "imploded"},
        {"method_field", method.field},
        {"mode", method.literals ? Json(method.literals) : Json()},
        {"dictionary", method.dictionary ? Json(method.dictionary) : Json()},
        {"stored_size", DWORD(t.storedSize)},
        {"content_size", DWORD(t.contentSize)},
        {"crc32", CrcOf(t)},
        {"name", name},
        {"name_hex", HexOf(name)},
    });
  }
  return rows.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace mkbundle
