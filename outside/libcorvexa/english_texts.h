#pragma once

#include <string>

namespace tarnwick::standin {

// The English text of a translation key the UI asks for, as a core's English table words it.
// A "{...}" part of the name is a value the caller filled in: the key is looked up with "{}"
// in its place and the value goes where the text has "{}". A name that is no key is its own
// text (with the braces of a filled value dropped).
std::string englishText(const std::string& name);

}  // namespace tarnwick::standin
