#pragma once

#include <string>
#include <string_view>

namespace tarnwick::standin {

// The English text of a translation key the UI asks for, as a core's English table words it.
// A "{...}" part of the name is a value the caller filled in: the key is looked up with "{}"
// in its place and the value goes where the text has "{}". A name that is no key is its own
// text (with the braces of a filled value dropped).
std::string englishText(const std::string& name);

// The code of the test language, whose texts are the English ones made longer and accented.
inline constexpr std::string_view kTestLanguage = "qps";

// The text of a translation key in `language`: English for every language but the test one.
std::string localText(const std::string& name, std::string_view language);

}  // namespace tarnwick::standin
