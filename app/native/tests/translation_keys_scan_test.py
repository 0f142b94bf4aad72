#!/usr/bin/env python3
"""The key scan finds keys on every road they take to `translate`, and only those."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import translation_keys  # noqa: E402

# A small viewer: each key named "*-found-*" reaches `translate`, each "*-kept-*" must not be listed.
FILES = {
    "app/widgets/controls.h": """
#pragma once
struct Params { std::string tooltip; std::string objectName; };
struct Row { std::string key; std::string label; };
struct Group { std::string title; std::vector<Row> rows; };
QWidget* checkBox(ShellContext& ctx, const std::string& label, std::string key, Params p = {});
""",
    "app/widgets/controls.cpp": """
#include "app/widgets/controls.h"
QString tx(ShellContext& ctx, const std::string& text) { return QString::fromStdString(translate(ctx, text)); }
QWidget* checkBox(ShellContext& ctx, const std::string& label, std::string key, Params p) {
  auto* box = new QCheckBox(tx(ctx, label));
  box->setObjectName(QString::fromStdString(p.objectName.empty() ? key : p.objectName));
  if (!p.tooltip.empty()) box->setToolTip(tx(ctx, p.tooltip));
  return box;
}
class Hint : public QWidget {
 public:
  Hint(ShellContext& ctx, const std::string& tipKey) : QWidget(nullptr), tip_(translate(ctx, tipKey)) {}
};
""",
    "app/pages/page.cpp": """
#include "app/widgets/controls.h"
namespace {
constexpr const char* kTitle = "page-found-constant";
const std::map<std::string, std::string>& emptyTexts() {
  static const std::map<std::string, std::string> m = {{"recent-kept-event", "empty-found-map"}};
  return m;
}
const Row kRows[] = {{"row-kept-key", "row-found-label"}};
const std::vector<Group> kGroups = {Group{"group-found-title", {{"nested-kept-id", "nested-found-label"}}}};
const char* statusText(bool on) { return on ? "status-found-on" : "status-found-off"; }
}  // namespace
void build(ShellContext& ctx, bool on, const std::string& event) {
  // A wrapper of a wrapper, with the option key beside the label.
  auto local = [&ctx](const char* label, const char* key) { return checkBox(ctx, label, key); };
  local("local-found-label", "local-kept-option");
  Params p;
  p.tooltip = "field-found-tooltip";
  p.objectName = "field-kept-name";
  checkBox(ctx, "Plain English", "plain-kept-option", p);
  new Hint(ctx, "member-found-tip");
  translate(ctx, kTitle);
  auto it = emptyTexts().find(event);
  translate(ctx, it == emptyTexts().end() ? "Empty" : it->second);
  for (const auto& [key, label] : std::vector<std::pair<std::string, std::string>>{{"loop-kept-key", "loop-found-label"}})
    checkBox(ctx, label, key);
  for (const auto& row : kRows) translate(ctx, row.label);
  for (const auto& group : kGroups) translate(ctx, group.title);
  translate(ctx, statusText(on));
  std::string text = on ? "local-found-on" : "local-found-off";
  translate(ctx, text);
  translate(ctx, "Install {" + ctx.appName() + "} Printer");
  ctx.core().mainSetOption("direct-kept-option", "Y");
}
""",
    # Another page's own `checkBox` translates nothing: its calls are not the shared one's.
    "app/other/other.cpp": """
QWidget* checkBox(const char* name, const char* label) { auto* b = new QCheckBox(label); b->setObjectName(name); return b; }
void other() { checkBox("other-kept-name", "Other"); }
""",
}


class ScanTest(unittest.TestCase):
    def test_keys_on_every_road_and_nothing_else(self):
        with tempfile.TemporaryDirectory() as folder:
            for name, text in FILES.items():
                path = os.path.join(folder, name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w") as f:
                    f.write(text)
            root = os.path.join(folder, "app")
            scan = translation_keys.Scan(sorted(translation_keys.sources_under(root)), root)
            scan.discover()
            keys = scan.keys()
        everything = {k for text in FILES.values() for k in translation_keys.LITERAL.findall(text)}
        wanted = {k for k in everything if "-found-" in k} | {"Install {Tarnwick} Printer"}
        self.assertEqual(sorted(wanted - keys), [], "keys the scan missed")
        self.assertEqual(sorted(k for k in keys if "-kept-" in k), [], "texts taken for keys")


if __name__ == "__main__":
    unittest.main()
