#!/usr/bin/env python3
"""Moves the viewer to one folder per layer, and brings a branch across that move.

    python3 scripts/relayout.py                      the move itself: git mv, include and path rewrite,
                                                     the renames and the layers' CMakeLists.txt files
    python3 scripts/relayout.py --rewrite-includes   after merging a tree that has the move: rewrites the
                                                     include lines, CMake paths and names that still use
                                                     the old ones; changes nothing twice

The old paths map by the rules below: a file that a branch adds in an old folder maps with its folder,
so its includes are rewritten too (the file itself is moved by hand to the folder of its layer).
"""
import argparse
import fnmatch
import os
import posixpath
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The layers, bottom to top: each folder below app/ is one library, tarnwick_app_<folder>.
LAYERS = ["native", "service", "shell", "window", "models", "views", "frame", "pages", "kinds", "entry"]

# Single files whose new place is not their folder's.
FILES = {
    "app/common.cpp": "app/shell/common.cpp",
    "app/common.h": "app/shell/common.h",
    "app/consts.cpp": "app/shell/consts.cpp",
    "app/consts.h": "app/shell/consts.h",
    "app/layer_exceptions.txt": "app/tools/layer_exceptions.txt",
    # Model headers the shell's dialogs are made of.
    "app/models/prompts.h": "app/shell/prompts.h",
    "app/models/session_prompt_options.h": "app/shell/session_prompt_options.h",
    "app/models/blockable_overlay_state.h": "app/shell/blockable_overlay_state.h",
    # The window's context, named for what it is.
    "app/desktop/windows/ui_instance.h": "app/window/window_context.h",
    "app/desktop/windows/ui_instance.cpp": "app/window/window_context.cpp",
    # The shell's own test of app/common.cpp; the window tests need the whole composition root.
    "app/tests/common_test.cpp": "app/shell/tests/common_test.cpp",
    # The update progress is a frame widget; the install page's test goes with the page.
    "app/desktop/tests/update_progress_test.cpp": "app/frame/tests/update_progress_test.cpp",
    "app/desktop/tests/fake_update_core.h": "app/frame/tests/fake_update_core.h",
}
for _name in ["entry_dispatch_test.cpp", "fake_window_core.h", "links_test.cpp", "main_test.cpp", "manager_test.cpp",
              "names_test.cpp", "positions_test.cpp", "screenshots_test.cpp", "settings_entries_test.cpp",
              "tabs_test.cpp", "window_fixture.h"]:
    FILES["app/tests/" + _name] = "app/entry/tests/" + _name
# The tests of views and pages that sat among the model tests go where their views go.
for _layer, _names in {
    "app/frame/tests": ["image_paint_test.cpp", "input_test.cpp", "remote_session_use_test.cpp",
                        "remote_toolbar_small_menus_test.cpp", "remote_toolbar_test.cpp", "session_controls_test.cpp",
                        "toolbar_entries_test.cpp", "touch_gestures_test.cpp"],
    "app/pages/session/tests": ["file_manager_view_test.cpp", "file_transfer_fixture.h", "file_transfer_window_test.cpp",
                                "port_forward_window_test.cpp", "remote_window_fixture.h", "remote_window_test.cpp",
                                "session_handle_test.cpp", "shipped_icons_test.cpp", "terminal_clipboard_notice_test.cpp",
                                "terminal_window_test.cpp", "view_camera_window_test.cpp"],
    "app/pages/server/tests": ["file_transfer_log_page_test.cpp", "server_page_test.cpp"],
}.items():
    for _name in _names:
        FILES["app/models/tests/" + _name] = _layer + "/" + _name

# The pages that sat side by side in app/desktop/pages, by area; first match wins, the rest are session pages.
PAGE_AREAS = [
    ("install", ["install_*"]),
    ("server", ["server_*", "cm_*", "file_transfer_log_*"]),
    ("home", ["desktop_tab_page.*"]),
    ("technician", ["tarnwick_confirm.*", "tarnwick_ddns.*", "tarnwick_file_settings.*", "tarnwick_phone_setup.*",
                    "tarnwick_settings.*", "tarnwick_updates.*", "tarnwick_windows_icon.*"]),
    ("admin", ["tarnwick_*"]),
    ("session", ["*"]),
]

# Folders, longest first where one holds another.
FOLDERS = [
    ("app/desktop/pages/service_access", "app/service"),
    ("app/desktop/pages/home", "app/pages/home"),
    ("app/desktop/pages/settings", "app/pages/settings"),
    ("app/desktop/pages/technician", "app/pages/technician"),
    ("app/desktop/pages", "app/pages"),
    ("app/desktop/screen", "app/kinds"),
    ("app/desktop/tab", "app/frame"),
    ("app/desktop/widgets", "app/frame"),
    ("app/desktop/windows", "app/window"),
    ("app/desktop/tests", "app/pages/install/tests"),
] + [("app/common/widgets/" + view, "app/views/" + view)
     for view in ["login", "address_book", "ab_dialogs", "peer_card", "chat", "keyboard_shortcuts"]] + [
    ("app/common", "app/shell"),
    ("app/utils", "app/shell/utils"),
]

# Files renamed once the layers were in place, by their place in the layers: the window kinds, one file
# each, named for the kind of window it builds.
RENAMED = {
    "app/kinds/desktop_remote_screen.h": "app/kinds/remote_desktop_window.h",
    "app/kinds/desktop_remote_screen.cpp": "app/kinds/remote_desktop_window.cpp",
    "app/kinds/desktop_file_transfer_screen.h": "app/kinds/file_transfer_window.h",
    "app/kinds/desktop_file_transfer_screen.cpp": "app/kinds/file_transfer_window.cpp",
}

# Libraries named after their folders.
LIBRARIES = {
    "tarnwick_app_service_access": "tarnwick_app_service",
    "tarnwick_app_windows": "tarnwick_app_window",
    "tarnwick_app_widgets": "tarnwick_app_views",
    "tarnwick_app_tab": "tarnwick_app_frame",
    "tarnwick_app_screen": "tarnwick_app_kinds",
    "tarnwick_app_root": "tarnwick_app_entry",
}

# Names in the code: the window's context, the shell's face of a session aggregate (so that the aggregate
# itself, models::FFI, is the only FFI) and the remote page's menu entries.
NAMES = [
    (re.compile(r"\bUiInstance\b"), "WindowContext"),
    (re.compile(r"\bapp::FFI\b"), "app::ShellSession"),
    (re.compile(r"\bRemoteMenuEntry\b"), "remote_menu_entry"),
    # Every window kind's builder, build<Kind>Window.
    (re.compile(r"\bDesktopRemoteScreen\b"), "buildRemoteDesktopWindow"),
    (re.compile(r"\bbuildDesktopFileTransferScreen\b"), "buildFileTransferWindow"),
    (re.compile(r"\brunInstallPage\b"), "buildInstallWindow"),
    (re.compile(r"\brunConnectionManagerScreen\b"), "buildConnectionManagerWindow"),
    (re.compile(r"\brunTarnwickManageUsersWindow\b"), "buildManageUsersWindow"),
]
# In the shell, FFI is always its own interface (the models sit above it).
SHELL_FFI = re.compile(r"(?<![\w:])FFI\b")

# Hand edits the move needs: FFI in files that see both the shell's interface and the aggregate, and
# sources that meet in a batch of their new library. Each is (file at its new place, old text, new text),
# applied where the old text is found.
EDITS = [
    # GCC takes the braced map for uninitialised once the home pages share a batch; the map is made first.
    ("app/pages/home/desktop_tab_page.cpp",
     '      instance_.callOwnWindow("setResizable", {{engine::EncodableValue("resizable"), engine::EncodableValue(!home)}});\n',
     '      engine::EncodableMap arguments;\n'
     '      arguments.emplace(engine::EncodableValue("resizable"), engine::EncodableValue(!home));\n'
     '      instance_.callOwnWindow("setResizable", std::move(arguments));\n'),
    ("app/pages/server/server_page.cpp",
     '  instance_.callOwnWindow("setTitle", {{engine::EncodableValue("title"),\n'
     '                                        engine::EncodableValue(getWindowNameWithId(instance_, client->peerId))}});\n',
     '  engine::EncodableMap title;\n'
     '  title.emplace(engine::EncodableValue("title"), engine::EncodableValue(getWindowNameWithId(instance_, client->peerId)));\n'
     '  instance_.callOwnWindow("setTitle", std::move(title));\n'),
    # The window's registry holds the aggregates under the shell's interface.
    ("app/pages/session/session_handle.cpp", "registry.put<FFI>(", "registry.put<ShellSession>("),
    ("app/pages/session/session_handle.cpp", "registry.find<FFI>(", "registry.find<ShellSession>("),
    ("app/pages/session/session_handle.cpp", "registry.remove<FFI>(", "registry.remove<ShellSession>("),
    ("app/pages/settings/settings_account.cpp", "registry.find<FFI>(", "registry.find<ShellSession>("),
    ("app/entry/window_root.cpp", "registry.put<FFI>(", "registry.put<ShellSession>("),
    ("app/pages/session/session_tab_window.cpp",
     "std::function<FFI*(const std::string&)> ffiOfTab = [this](const std::string& k) -> FFI* {",
     "std::function<ShellSession*(const std::string&)> ffiOfTab = [this](const std::string& k) -> ShellSession* {"),
    ("app/pages/session/tests/session_handle_test.cpp",
     "// The aggregate's interface, under which a remote session's page registers it.\nusing FFI = tarnwick::app::ShellSession;\n", ""),
    ("app/pages/session/tests/session_handle_test.cpp", "registry.find<FFI>(", "registry.find<ShellSession>("),
    ("CMakeLists.txt", "# each folder has one owner.\n",
     "# each folder has one owner. (The viewer's layers are app/'s to add, in their order.)\n"),
]

CXX = (".h", ".cpp", ".cc", ".inc", ".hpp")
INCLUDE = re.compile(r'^(\s*#\s*include\s*)([<"])([^">]+)([">])', re.M)


def map_page(base):
    for area, patterns in PAGE_AREAS:
        if any(fnmatch.fnmatchcase(base, p) for p in patterns):
            return "app/pages/%s/%s" % (area, base)
    return None


def new_path(path):
    """The new place of a file or folder by its old path, or None when it stays."""
    moved = layer_path(path)
    return RENAMED.get(moved or path, moved)


def layer_path(path):
    """The place the move to the layers gave a file or folder, or None when it stayed."""
    if path in FILES:
        return FILES[path]
    folder, base = posixpath.split(path)
    if folder == "app/desktop/pages" and "." in base:
        return map_page(base)
    if folder == "app" and base.endswith((".cpp", ".h")):
        return "app/entry/" + base
    for old, new in FOLDERS:
        if path == old or path.startswith(old + "/"):
            return new + path[len(old):]
    return None


def old_folders(folder):
    """The old folders whose files now sit in `folder`."""
    found = [old + folder[len(new):] for old, new in FOLDERS if folder == new or folder.startswith(new + "/")]
    if folder.startswith("app/pages/") and folder.count("/") == 2:
        found.append("app/desktop/pages")
    if folder == "app/entry":
        found.append("app")
    return found


def git(*args):
    return subprocess.run(["git", *args], cwd=ROOT, check=True, capture_output=True, text=True).stdout


def tracked():
    return [p for p in git("ls-files", "-z").split("\0") if p]


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8", errors="surrogateescape") as f:
        return f.read()


def write(path, text):
    full = os.path.join(ROOT, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write(text)


def rewrite_includes(text, old_self, new_self, files):
    """The text with every include that names a moved file (or that a move breaks) naming its new place.

    `old_self` is where the file's relative includes were written from, `new_self` where it is now;
    `files` the tree's files at the old paths."""
    def replace(match):
        lead, opening, target, closing = match.groups()
        relative = posixpath.normpath(posixpath.join(posixpath.dirname(old_self), target))
        if opening == '"' and relative in files and relative != target:
            resolved = relative
        elif target.startswith("app/"):
            resolved = target
        elif opening == '"' and old_self == new_self and "/" in target:
            # A relative include in a file that a merge carried into its new folder, naming a file by its
            # old place: read from the file's folder, or from the old folder that became it.
            resolved = next((c for c in (posixpath.normpath(posixpath.join(d, target))
                                         for d in [posixpath.dirname(old_self)] + old_folders(posixpath.dirname(old_self)))
                             if new_path(c) in files), None)
            if resolved is None:
                return match.group(0)
        else:
            return match.group(0)
        moved = new_path(resolved) or resolved
        if resolved == target:
            if moved == target:
                return match.group(0)
            return lead + opening + moved + closing
        # A relative include stays as written while it still finds its file.
        if posixpath.normpath(posixpath.join(posixpath.dirname(new_self), target)) == moved:
            return match.group(0)
        return lead + opening + moved + closing
    return INCLUDE.sub(replace, text)


def rename_names(text, path):
    for pattern, name in NAMES:
        text = pattern.sub(name, text)
    if path.startswith("app/shell/"):
        text = SHELL_FFI.sub("ShellSession", text)
    return text


def rename_libraries(text):
    for old, new in LIBRARIES.items():
        text = re.sub(r"\b%s\b" % old, new, text)
    return text


PATH_TOKEN = re.compile(r"(\$\{(?:PROJECT_SOURCE_DIR|CMAKE_SOURCE_DIR|CMAKE_CURRENT_SOURCE_DIR)\}/)?"
                        r"((?<![\w$/.{}-])[\w.+-]+(?:/[\w.+*-]+)+|(?<![\w$/.{}-])[\w.+-]+\.(?:cpp|h))")


def rewrite_cmake_paths(text, path):
    """CMake paths that name moved files or folders, relative ones read from the file's own folder."""
    here = posixpath.dirname(path)

    def replace(match):
        prefix, token = match.group(1) or "", match.group(2)
        if "*" in token:
            return match.group(0)
        if prefix.startswith("${CMAKE_CURRENT") or not prefix:
            full = posixpath.normpath(posixpath.join(here, token))
        else:
            full = posixpath.normpath(token)
        moved = new_path(full)
        if not moved or not full.startswith("app/"):
            return match.group(0)
        if prefix and not prefix.startswith("${CMAKE_CURRENT"):
            return prefix + moved
        if not here or moved.startswith(here + "/"):
            return prefix + posixpath.relpath(moved, here or ".")
        return "${PROJECT_SOURCE_DIR}/" + moved
    return PATH_TOKEN.sub(replace, text)


DOC_PATH = re.compile(r"(?<![\w/.-])app/[\w./-]*[\w]")


COMMENT_LINE = re.compile(r"^\s*//.*$", re.M)


def rewrite_doc_paths(text):
    return DOC_PATH.sub(lambda m: new_path(m.group(0)) or m.group(0), text)


def top_level_components(text):
    """The top CMakeLists.txt adds app/ alone: app/CMakeLists.txt adds its layers."""
    return re.sub(r"(foreach\(dir [^)]*?\bapp\b)((?:\s+app/[\w/]+)+)", r"\1", text)


def is_cmake(path):
    return posixpath.basename(path) == "CMakeLists.txt" or path.endswith(".cmake")


def is_doc(path):
    # The layer check's own test builds a small viewer of its own, with paths of its own.
    if path.startswith("app/tools/tests/") or path == "scripts/relayout.py":
        return False
    return path.endswith(".md") or path.startswith(("scripts/", ".ci/"))


def rewritten(text, old_self, new_self, files):
    if new_self.endswith(CXX):
        text = rewrite_includes(text, old_self, new_self, files)
        text = rename_names(text, new_self)
        text = COMMENT_LINE.sub(lambda m: rewrite_doc_paths(m.group(0)), text)
    elif is_cmake(new_self):
        if new_self == "CMakeLists.txt":
            text = top_level_components(text)
        text = rename_libraries(rewrite_cmake_paths(text, new_self))
    elif is_doc(new_self):
        text = rename_libraries(rewrite_doc_paths(text))
    for where, old, new in EDITS:
        if where == new_self and old in text:
            text = text.replace(old, new)
    return text


def layer_cmake_files():
    folder = os.path.join(ROOT, "scripts", "relayout")
    out = {}
    for directory, _, names in os.walk(folder):
        for name in names:
            if name == "CMakeLists.txt":
                source = os.path.join(directory, name)
                out[posixpath.join("app", os.path.relpath(source, folder).replace(os.sep, "/"))] = source
    return out


def move():
    if git("status", "--porcelain", "--untracked-files=no").strip():
        sys.exit("relayout: commit or stash the changes first")
    files = tracked()
    known = set(files)
    if not any(p.startswith("app/desktop/") for p in files):
        sys.exit("relayout: the tree has no app/desktop/; run with --rewrite-includes")
    moves = {p: new_path(p) for p in files if p.startswith("app/") and new_path(p)}
    targets = {}
    for old, new in moves.items():
        if new in targets or (new in known and new not in moves):
            sys.exit(f"relayout: {old} and {targets.get(new, new)} would both be {new}")
        targets[new] = old
    texts = {}
    for path in files:
        if not os.path.isfile(os.path.join(ROOT, path)) or os.path.islink(os.path.join(ROOT, path)):
            continue
        new_self = moves.get(path, path)
        if not (new_self.endswith(CXX) or is_cmake(new_self) or is_doc(new_self)):
            continue
        text = read(path)
        texts[new_self] = (text, rewritten(text, path, new_self, known))
    for old, new in sorted(moves.items()):
        os.makedirs(os.path.dirname(os.path.join(ROOT, new)), exist_ok=True)
        git("mv", old, new)
    for old in ["app/common", "app/desktop", "app/utils"]:
        for directory, _, _ in sorted(os.walk(os.path.join(ROOT, old)), reverse=True):
            if not os.listdir(directory):
                os.rmdir(directory)
    changed = 0
    for path, (before, after) in texts.items():
        if before != after:
            write(path, after)
            changed += 1
    # The layers' build files, one per folder (kept beside this script); the technician console's joins the pages'.
    for stale in ["app/pages/technician/CMakeLists.txt"]:
        if os.path.exists(os.path.join(ROOT, stale)):
            git("rm", "-q", "-f", stale)
    for target, source in layer_cmake_files().items():
        with open(source, encoding="utf-8") as f:
            write(target, f.read())
        git("add", target)
    git("add", "-A", "app", "CMakeLists.txt", "fuzz", "scripts", "README.md")
    print(f"relayout: moved {len(moves)} files, rewrote {changed}")


def rewrite_only():
    files = tracked()
    known = set(files)
    changed = []
    for path in files:
        full = os.path.join(ROOT, path)
        if not os.path.isfile(full) or os.path.islink(full):
            continue
        if not (path.endswith(CXX) or is_cmake(path) or is_doc(path)):
            continue
        before = read(path)
        after = rewritten(before, path, path, known)
        if after != before:
            write(path, after)
            changed.append(path)
    stale = sorted(p for p in files if p.startswith("app/") and new_path(p))
    for path in changed:
        print(f"rewrote {path}")
    for path in stale:
        print(f"still in an old folder, move it by hand: {path} -> {new_path(path)}")
    print(f"relayout: rewrote {len(changed)} files")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rewrite-includes", action="store_true",
                        help="rewrite only include lines, CMake paths and names on a tree that has the move")
    args = parser.parse_args()
    if args.rewrite_includes:
        rewrite_only()
    else:
        move()


if __name__ == "__main__":
    main()
