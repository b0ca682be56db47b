#!/usr/bin/python3
"""The source checks of scripts/ on a copy of the tree: clean, it passes; one scratch file that
breaks a rule makes the check fail naming that file, for every rule.
Usage: check_scripts_test.py [SOURCE_ROOT]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 and os.path.isdir(sys.argv[1])
                       else os.path.join(os.path.dirname(__file__), "..", ".."))


class Tree(unittest.TestCase):
    script = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="velkor-checks-")
        for d in ("src", "libs", "tarsk", "tests/gui", "tests/support"):
            shutil.copytree(os.path.join(ROOT, d), os.path.join(cls.tmp, d), symlinks=True)
        shutil.copy(os.path.join(ROOT, "CMakeLists.txt"), cls.tmp)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def run_check(self):
        r = subprocess.run([os.path.join(ROOT, "scripts", self.script), self.tmp], capture_output=True, text=True,
                           timeout=120)
        return r.returncode, r.stdout + r.stderr

    def with_file(self, rel, text):
        """The check's exit code and output with `rel` holding `text`; the file removed after."""
        path = os.path.join(self.tmp, rel)
        existed = os.path.exists(path)
        self.assertFalse(existed, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        try:
            return self.run_check()
        finally:
            os.remove(path)

    def expect(self, cases, fails):
        for rel, text, said in cases:
            with self.subTest(file=rel, text=text):
                code, out = self.with_file(rel, text)
                if fails:
                    self.assertNotEqual(code, 0, out)
                    self.assertIn(f"{rel}{said}", out)
                else:
                    self.assertEqual(code, 0, out)


class CoreIncludes(Tree):
    script = "check_core_includes"

    def test_clean_tree_passes(self):
        code, out = self.run_check()
        self.assertEqual(code, 0, out)

    def test_each_rule_fails_on_a_scratch_include(self):
        self.expect([
            # No core file reaches the toolkit or a window system, directly or through a header.
            ("src/recording/scratch.hpp", '#include "imgui.h"\n', ": a core file reaches imgui.h"),
            ("src/analysis/scratch.cpp", "#include <GLFW/glfw3.h>\n", ": a core file reaches GLFW/glfw3.h"),
            ("src/app/scratch_core.cpp", '#include "imgui.h"\n', ": a core file reaches imgui.h"),
            ("libs/brimo-proj/src/scratch.cpp", "#include <GL/gl.h>\n", ": a core file reaches GL/gl.h"),
            ("src/gnss/scratch.cpp", '#include "draw/ui/plot.hpp"\n', ": a core file reaches src/draw/ui/plot.hpp"),
            # Nothing outside the shell includes it.
            ("src/plot_window/scratch.cpp", '#include "app/choix_fichier.hpp"\n', ": includes the shell"),
            ("src/video/ui/scratch.cpp", '#include "app/choix_fichier.hpp"\n', ": includes the shell"),
            ("src/draw/ui/scratch.cpp", '#include "app/aide.hpp"\n', ": includes the shell"),
            ("tarsk/src/scratch.cpp", '#include "app/aide.hpp"\n', ": includes the shell"),
            ("libs/brimo-mp4/src/scratch.cpp", '#include "app/aide.hpp"\n', ": includes the shell"),
            # A subsystem or the drawing floor reaches another subsystem's windows through nothing.
            ("src/video/ui/scratch.cpp", '#include "scene3d/ui/splat_gpu.hpp"\n', ": includes scene3d/ui/splat_gpu.hpp, a window of another room"),
            ("src/studio/ui/scratch.cpp", '#include "gnss/ui/rtk_window.hpp"\n', ": includes gnss/ui/rtk_window.hpp, a window of another room"),
            ("src/map/ui/scratch.cpp", '#include "plot_window/mod.hpp"\n', ": includes plot_window/mod.hpp, a window of another room"),
            ("src/draw/ui/scratch.cpp", '#include "studio/ui/imgui_painter.hpp"\n', ": includes studio/ui/imgui_painter.hpp, a window of another room"),
            # A window-free file includes no window, its own folder's ui/ included.
            ("src/gnss/scratch.hpp", '#include "gnss/ui/rtk_window.hpp"\n', ": a window-free file includes the window file gnss/ui/rtk_window.hpp"),
            ("src/records/scratch.cpp", '#include "plot_window/mod.hpp"\n', ": a window-free file includes the window file plot_window/mod.hpp"),
            ("src/recording/scratch.cpp", '#include "scene3d/ui/splat_gpu.hpp"\n', ": a window-free file includes the window file scene3d/ui/splat_gpu.hpp"),
        ], fails=True)

    def test_the_roads_the_floors_leave_pass(self):
        self.expect([
            ("src/studio/scratch.cpp", '#include "video/decode.hpp"\n', ""),  # another subsystem's top level
            ("src/scene3d/ui/scratch.cpp", '#include "draw/ui/gl.hpp"\n#include "imgui.h"\n', ""),  # a window draws
            ("src/app/scratch.cpp", '#include "gnss/ui/rtk_window.hpp"\n#include "plot_window/mod.hpp"\n', ""),
            ("src/recording/scratch.cpp", '// #include "app/aide.hpp"\n#include "system/base.hpp"\n', ""),
        ], fails=False)


class OutputWrites(Tree):
    script = "check_output_writes"

    def test_clean_tree_passes(self):
        code, out = self.run_check()
        self.assertEqual(code, 0, out)

    def test_each_road_outside_the_writing_road_fails(self):
        said = ":2: "
        cases = [
            ("std::rename(a, b);", "rename"),
            ("::renameat2(0, a, 0, b, 0);", "rename"),
            ("fs::rename(a, b);", "rename"),
            ('FILE* f = std::fopen(p, "wb");', "fopen for writing"),
            ('FILE* f = fopen(p.c_str(), "a");', "fopen for writing"),
            ('FILE* f = fopen(p, "r+b");', "fopen for writing"),
            ('freopen(p, "r", stdin);', "freopen"),
            ("std::ofstream out(p);", "file stream for writing"),
            ("std::fstream io(p);", "file stream for writing"),
            ("int fd = ::open(p, O_WRONLY | O_CREAT, 0644);", "open that creates"),
            ("int fd = ::open(p, O_WRONLY | O_TRUNC);", "open that creates"),
            ("int fd = creat(p, 0644);", "open that creates"),
            ("int fd = mkstemp(name);", "hand-made temporary"),
            ("int fd = mkostemps(name, 4, 0);", "hand-made temporary"),
            ("char* d = mkdtemp(name);", "hand-made temporary"),
            ("fs::copy_file(a, b);", "copy onto a path"),
            ("fs::copy(a, b, fs::copy_options::overwrite_existing);", "copy onto a path"),
            ("stbi_write_png(p, w, h, 4, px, 0);", "image written to a path"),
            ("fs::create_hard_link(a, b);", "link made at a path"),
            ("std::filesystem::create_symlink(a, b, ec);", "link made at a path"),
            ("::symlink(a, b);", "link made at a path"),
            ("if (::link(a, b) != 0) return;", "link made at a path"),
            ("linkat(AT_FDCWD, a, AT_FDCWD, b, 0);", "link made at a path"),
        ]
        self.expect([("src/analysis/scratch.cpp", f"// scratch\n{line}\n", f"{said}{what} outside the writing road")
                     for line, what in cases], fails=True)

    def test_reads_comments_and_the_road_itself_pass(self):
        self.expect([
            ("src/analysis/scratch.cpp", 'FILE* f = std::fopen(p, "rb");\n', ""),
            ("src/analysis/scratch.cpp", "int fd = ::open(p, O_RDONLY | O_CLOEXEC);\n", ""),
            ("src/analysis/scratch.cpp", "// renamed with std::rename(a, b) by the road\n", ""),
            ("src/analysis/scratch.cpp", "Window::Window(VideoLink l) : link(std::move(l)) {}\nw.link(x);\n", ""),
            ("src/system/platform_scratch.cpp", "std::rename(a, b);\nint fd = mkostemp(n, 0);\n", ""),
        ], fails=False)


class TestWaits(Tree):
    script = "check_test_waits"

    def test_clean_tree_passes(self):
        code, out = self.run_check()
        self.assertEqual(code, 0, out)

    def test_each_wait_bounded_by_frames_fails(self):
        said = ":2: "
        cases = [
            ("control.max_frames = 1500;", "max_frames = 1500"),
            ("control.max_frames = throttled ? 2500 : 4000;", "max_frames = throttled ? 2500 : 4000"),
            ("control.max_frames = FRAMES * 5;", "max_frames = FRAMES * 5"),
            ("bool ran = gui_test::run_app(\n 700, make, after);", "run_app(700, …)"),
            ("auto r = gui_test::run_body(760, 640, 61, [&] { body(a, b); }, after);", "run_body(61, …)"),
            ("if (frame > 3 && frame < 40 && busy())\n std::this_thread::sleep_for(ms);", "a sleep that stops at a frame number"),
            ("if (frame - opened_at < 200) { std::this_thread::sleep_for(ms);", "a sleep that stops at a frame number"),
            ("for (int i = 0; i < 9 && frame < 30 && running(); ++i) sleep_for(ms);", "a sleep that stops at a frame number"),
        ]
        self.expect([("tests/gui/scratch_test.cpp", f"// scratch\n{line}\n", f"{said}{what}") for line, what in cases],
                    fails=True)

    def test_scripts_and_clock_bounds_pass(self):
        self.expect([
            ("tests/gui/scratch_test.cpp", "control.max_frames = 60;\ncontrol.max_seconds = gui_test::kHangSeconds;\n", ""),
            ("tests/gui/scratch_test.cpp", "bool ran = gui_test::run_app(gui_test::kUntilStopped, make, after, stop);\n", ""),
            ("tests/gui/scratch_test.cpp", "auto r = gui_test::run_body(1000, 620, 6, [&] { body(); }, after);\n", ""),
            ("tests/gui/scratch_test.cpp", "if (waiting) std::this_thread::sleep_for(ms);\nif (frame == 40) check();\n", ""),
        ], fails=False)


class FunctionLength(Tree):
    script = "check_function_length"

    @staticmethod
    def function(head, body_lines, close="}"):
        return head + "\n" + "".join(f"    x += {i};\n" for i in range(body_lines)) + close + "\n"

    def test_clean_tree_passes(self):
        code, out = self.run_check()
        self.assertEqual(code, 0, out)

    def test_each_long_function_fails(self):
        # 151 lines from the definition's first line to its closing brace.
        self.expect([
            ("src/analysis/scratch.cpp", "// scratch\n\n" + self.function("int f(int x) {", 149),
             ":3: f is 151 lines"),
            # The return type and template lines above the name count.
            ("src/recording/scratch.hpp", "#pragma once\ntemplate <class T>\nstatic T\ng(T x) {\n"
             + "".join(f"    x += {i};\n" for i in range(146)) + "    return x;\n}\n", ":2: g is 151 lines"),
            # A lambda inside counts toward its function.
            ("tarsk/src/scratch.cpp", "namespace n {\nvoid h() {\n    auto l = [](int x) {\n"
             + "".join(f"        x += {i};\n" for i in range(146)) + "        return x;\n    };\n}\n}\n",
             ":2: n::h is 151 lines"),
            ("libs/brimo-mp4/src/scratch.cpp", "struct S {\n    int m(int x) const {\n"
             + "".join(f"        x += {i};\n" for i in range(149)) + "    }\n};\n", ":2: S::m is 151 lines"),
        ], fails=True)

    def test_functions_of_the_limit_pass(self):
        self.expect([
            ("src/analysis/scratch.cpp", "// scratch\n\n" + self.function("int f(int x) {", 148), ""),
            ("src/recording/scratch.hpp", "#pragma once\ntemplate <class T>\nstatic T\ng(T x) {\n"
             + "".join(f"    x += {i};\n" for i in range(145)) + "    return x;\n}\n", ""),
            # Two short functions side by side are not one long one.
            ("src/analysis/scratch.cpp", self.function("int a(int x) {", 100) + self.function("int b(int x) {", 100), ""),
        ], fails=False)


class Floors(Tree):
    script = "check_floors"

    def test_clean_tree_passes(self):
        code, out = self.run_check()
        self.assertEqual(code, 0, out)

    def test_an_include_up_or_across_the_floors_fails(self):
        self.expect([
            ("src/system/scratch.cpp", '#include "system/base.hpp"\n#include "recording/data.hpp"\n',
             ':2: includes "recording/data.hpp": recording (floor 4) is not below system (floor 1)'),
            ("src/recording/scratch.hpp", '#include "analysis/vchan.hpp"\n', ':1: includes "analysis/vchan.hpp"'),
            ("src/records/scratch.cpp", '#include "recording/data.hpp"\n', ':1: includes "recording/data.hpp"'),
            ("src/sound/scratch.cpp", '#include "video/decode.hpp"\n', ':1: includes "video/decode.hpp"'),
            ("tarsk/src/scratch.cpp", '#include "records/prefs.hpp"\n', ':1: includes "records/prefs.hpp"'),
            ("src/draw/scratch.cpp", '#include "draw/ui/plot.hpp"\n', ':1: includes "draw/ui/plot.hpp"'),
            ("src/video/ui/scratch.cpp", '#include "app/aide.hpp"\n', ':1: includes "app/aide.hpp"'),
            ("libs/brimo-mp4/src/scratch.cpp", '#include "brimo-gpmf/gpmf.hpp"\n', ':1: includes "brimo-gpmf/gpmf.hpp"'),
            # Two folders of one floor include neither the other.
            ("src/json/scratch.cpp", '#include "net/http.hpp"\n',
             ':1: includes "net/http.hpp": net (floor 2) is not below json (floor 2)'),
        ], fails=True)

    def test_a_folder_without_a_floor_fails(self):
        code, out = self.with_file("src/scratch_room/scratch.cpp", '#include "system/base.hpp"\n')
        self.assertNotEqual(code, 0, out)
        self.assertIn("the folder scratch_room has no floor", out)
        os.rmdir(os.path.join(self.tmp, "src/scratch_room"))

    def test_includes_down_the_floors_pass(self):
        self.expect([
            ("src/app/scratch.cpp", '#include "video/ui/pane.hpp"\n#include "plot_window/mod.hpp"\n', ""),
            ("src/recording/scratch.cpp", '#include "records/prefs.hpp"\n#include "recording/data.hpp"\n', ""),
            ("src/video/ui/scratch.cpp", '#include "draw/ui/gl.hpp"\n#include "video/decode.hpp"\n', ""),
            ("src/sound/scratch.cpp", '#include "media/gst_start.hpp"\n#include <vector>\n', ""),
        ], fails=False)


class MenuTable(Tree):
    script = "check_menu_table"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        for d in ("docs", "scripts", "bench", "tests"):
            shutil.copytree(os.path.join(ROOT, d), os.path.join(cls.tmp, d), symlinks=True, dirs_exist_ok=True)

    def with_change(self, rel, old, new):
        """The check's exit code and output with `old` replaced by `new` once in `rel`; put back after."""
        path = os.path.join(self.tmp, rel)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        self.assertEqual(text.count(old), 1, old)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text.replace(old, new))
        try:
            return self.run_check()
        finally:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)

    def test_clean_tree_passes(self):
        code, out = self.run_check()
        self.assertEqual(code, 0, out)

    def test_a_menu_and_its_table_apart_fail(self):
        menus, doc = "src/app/menus/barre_menus.cpp", "docs/architecture.md"
        cases = [
            # A new entry, a new row of a row array, a renamed theme: each label needs its row.
            (menus, 'void tools_menu(App& app) {\n',
             'void tools_menu(App& app) {\n    if (entry(true, "x", tr("Entrée neuve…", "New entry…"))) app.open_studio();\n',
             'the menu label "Entrée neuve…" / "New entry…" has no row'),
            (menus, '{"trending-up", tr("Tendance par laps…", "Lap trend…")',
             '{"trending-up", tr("Tendance des laps…", "Lap trend…")',
             'the menu label "Tendance des laps…" / "Lap trend…" has no row'),
            ("tarsk/src/theme.cpp", 'tr("Zorbel Nuit", "Zorbel Night")', 'tr("Zorbel Nuit", "Zorbel Dark")',
             'the menu label "Zorbel Nuit" / "Zorbel Dark" has no row'),
            # A row gone, a row of a label no menu draws, a path that is not there, texts too long.
            (doc, "| Affichage | Charger une disposition… | Load layout… |", "| Affichage | Charger… | Load… |",
             'the menu label "Charger une disposition…" / "Load layout…" has no row'),
            (doc, "| Affichage | Charger une disposition… | Load layout… |", "| Affichage | Charger… | Load… |",
             '"Charger…" / "Load…" is in the table but no menu draws it'),
            (doc, "(`app/ouverture.cpp`)", "(`app/files/ouverture.cpp`)",
             "`app/files/ouverture.cpp` names no file or folder of the tree"),
            (doc, "the listing `app/files/parcourir_core` |", "the listing " + "word " * 60 + "|",
             "a table cell of"),
            (doc, "## Threads\n\n", "## Threads\n\n" + "Long words. " * 70 + "\n", "a paragraph of"),
        ]
        for rel, old, new, said in cases:
            with self.subTest(file=rel, said=said):
                code, out = self.with_change(rel, old, new)
                self.assertNotEqual(code, 0, out)
                self.assertIn(said, out)

    def test_tooltips_and_paths_of_the_tree_pass(self):
        cases = [
            # A tooltip is not a label; a path without its extension, a folder, a pattern exist.
            ("src/app/menus/barre_menus.cpp", 'tr("Une barre par canal, valeur au curseur"',
             'tr("Une barre par canal, au curseur"'),
            ("docs/architecture.md", "## Threads\n\n", "## Threads\n\n`app/ouverture`, `plot_window/xy/`, "
             "`records/*`, `ui/pane`, `tarsk/src/native.cpp`.\n\n"),
        ]
        for rel, old, new in cases:
            with self.subTest(file=rel, new=new):
                code, out = self.with_change(rel, old, new)
                self.assertEqual(code, 0, out)


class Namespaces(Tree):
    script = "check_namespaces"

    def test_clean_tree_passes(self):
        code, out = self.run_check()
        self.assertEqual(code, 0, out)

    def test_each_foreign_namespace_fails(self):
        self.expect([
            ("src/analysis/scratch.cpp", "namespace video {\nint f();\n}\n",
             ":1: declares names in the namespace video; this folder's is `analysis`"),
            # The C library owns `system`: the folder's namespace is `sys`.
            ("src/system/scratch.hpp", "#pragma once\nnamespace system {\nint g();\n}\n",
             ":2: declares names in the namespace system; this folder's is `sys`"),
            ("tarsk/src/scratch.cpp", "namespace app {\nvoid h() {}\n}\n",
             ":1: declares names in the namespace app; this folder's is `tarsk`"),
            ("libs/brimo-mp4/src/scratch.cpp", "namespace mp4 {\nint x = 0;\n}\n",
             ":1: declares names in the namespace mp4; this folder's is `brimo_mp4`"),
            # A folder's name as a prefix is not its namespace.
            ("src/video/scratch.cpp", "namespace video_decode {\nint f();\n}\n",
             ":1: declares names in the namespace video_decode; this folder's is `video`"),
            # Another folder's namespace reopened to define something in it.
            ("src/app/scratch.hpp", "#pragma once\nnamespace map {\nstruct State {\n    int x;\n};\n}\n",
             ":2: declares names in the namespace map; this folder's is `app`"),
            ("src/map/scratch.hpp", "#pragma once\nnamespace v = video;\n",
             ":2: the namespace alias v is declared at file scope of a header"),
        ], fails=True)

    def test_own_and_forward_namespaces_pass(self):
        self.expect([
            ("src/analysis/scratch.cpp", "namespace analysis::laps {\nint f();\n}\n", ""),
            ("src/system/scratch.cpp", "namespace sys {\nnamespace {\nint g() { return 1; }\n}  // namespace\n}\n", ""),
            ("libs/brimo-mp4/src/scratch.cpp", "namespace brimo_mp4 {\nint x = 0;\n}\n", ""),
            # Forward declarations of another folder's types, and an alias over them.
            ("src/app/scratch.hpp", "#pragma once\n#include <variant>\nnamespace video::decode {\nstruct Frame;\n"
             "struct Gap;\nusing Item = std::variant<Frame, Gap>;\n}\nnamespace app {\nint k();\n}\n", ""),
            ("src/app/scratch.cpp", "namespace dec = video::decode;\nnamespace app {\nint k() { return 0; }\n}\n", ""),
            ("src/analysis/scratch.hpp", "#pragma once\nnamespace analysis {\nnamespace detail {\nint d();\n}\n}\n", ""),
        ], fails=False)


class Format(Tree):
    script = "check_format"

    def test_clean_tree_passes(self):
        code, out = self.run_check()
        self.assertEqual(code, 0, out)

    def test_each_unformatted_file_fails(self):
        said = ": not formatted as .clang-format says"
        self.expect([
            # A free function is not kept on one line.
            ("src/analysis/scratch.cpp", "// scratch\nint f(int x){return x+1;}\n", ":2" + said),
            # Includes sorted.
            ("tarsk/src/scratch.hpp", "#pragma once\n#include <vector>\n#include <array>\n", ":2" + said),
            # Four spaces, not two.
            ("tests/gui/scratch_test.cpp", "void g() {\n  int a = 0;\n}\n", ":1" + said),
            # A line over 110 columns is broken.
            ("libs/brimo-mp4/src/scratch.cpp",
             "int h(int aaaaaaaaaaaaaaaaaaaa, int bbbbbbbbbbbbbbbbbbbbbbbb, int cccccccccccccccccccccccc, int dddddddddddddddddddddd);\n",
             ":1" + said),
        ], fails=True)

    def test_formatted_files_pass(self):
        self.expect([
            ("src/analysis/scratch.cpp", "// scratch\nint f(int x) {\n    return x + 1;\n}\n", ""),
            ("tarsk/src/scratch.hpp", "#pragma once\n#include <array>\n#include <vector>\n", ""),
        ], fails=False)


if __name__ == "__main__":
    unittest.main(verbosity=2)
