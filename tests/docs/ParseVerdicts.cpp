// Reads a JSON list of kit.json texts on standard input and prints, as a JSON list, what vk::parseKit makes of
// each: whether it is valid JSON at all, whether the kit is accepted, and the parser's lines.
#include "Kit.h"

#include <nlohmann/json.hpp>

#include <iostream>
#include <iterator>

int main()
{
    const auto texts = nlohmann::json::parse (std::string (std::istreambuf_iterator<char> (std::cin), {}));
    auto verdicts = nlohmann::json::array();
    for (const auto& text : texts)
    {
        const auto result = vk::parseKit (text.get<std::string>());
        const bool json = result.errors.empty() || result.errors[0].rfind ("not valid JSON: ", 0) != 0;
        verdicts.push_back ({ { "json", json }, { "ok", result.ok }, { "errors", result.errors } });
    }
    std::cout << verdicts.dump (-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    return 0;
}
