#!/usr/bin/python3
"""Installs the build tree into scratch DESTDIR folders and checks the result:
every path, mode and link, the components, the pkg-config file with a C program
built against the staged header and library, and scanimage -L against the
scan-link emulator with only the staged settings and libraries.

Usage: check_install.py <build dir> <settings as NAME=VALUE>...
"""
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

CFG = {}

# Private folder of the backend, relative to the library folder.
PRIVATE = 'sane/norvex_qz58'


def run(args, env=None, cwd=None, timeout=300):
    return subprocess.run(args, env=env, cwd=cwd, timeout=timeout, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)


def install(destdir, prefix=None, component=None, cwd=None):
    args = [CFG['CMAKE'], '--install', CFG['BUILD']]
    if prefix:
        args += ['--prefix', prefix]
    if component:
        args += ['--component', component]
    env = dict(os.environ, DESTDIR=destdir)
    env.pop('PWD', None)
    return run(args, env=env, cwd=cwd)


def read(path):
    with open(path) as f:
        return f.read()


def tree(root):
    """{relative path: ('dir'|'file', mode) or ('link', target)} of everything under root."""
    out = {}
    for dirpath, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root)
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                out[rel] = ('link', os.readlink(path))
            elif stat.S_ISDIR(st.st_mode):
                out[rel] = ('dir', stat.S_IMODE(st.st_mode))
            else:
                out[rel] = ('file', stat.S_IMODE(st.st_mode))
    return out


def expected(prefix, component=None):
    """The files and links an install with this prefix makes (folders left out)."""
    p = prefix.strip('/')
    lib = f'{p}/lib/{CFG["TRIPLET"]}'
    priv = f'{lib}/{PRIVATE}'
    etc = 'etc/sane.d' if prefix in ('/usr', '/usr/') else f'{p}/etc/sane.d'
    libjpeg = CFG['LIBJPEG']
    real_priv = '/' + priv
    if libjpeg.startswith(prefix.rstrip('/') + '/'):
        libjpeg = os.path.relpath(libjpeg, real_priv)
    so = 0o644  # Debian's rule: shared libraries are not executable
    runtime = {
        f'{lib}/sane/libsane-norvex_qz58.so.1.0.0': ('file', so),
        f'{lib}/sane/libsane-norvex_qz58.so.1': ('link', 'libsane-norvex_qz58.so.1.0.0'),
        f'{priv}/{CFG["PIXMEND"]}': ('file', so),
        f'{priv}/{CFG["DRIVER"]}': ('file', so),
        **({f'{priv}/{CFG["WAITPOLICY"]}': ('file', so)} if CFG.get('WAITPOLICY') else {}),
        f'{priv}/MRDAllDatabase': ('file', 0o644),
        f'{priv}/libjpeg-turbo.so': ('link', libjpeg),
        f'{etc}/DeviceList_norvex_qz58.conf': ('file', 0o644),
        f'{etc}/DriverInfo_norvex.conf': ('file', 0o644),
        f'{etc}/dll.d/norvex_qz58': ('file', 0o644),
        f'{p}/lib/udev/rules.d/55-norvex-qz58.rules': ('file', 0o644),
        f'{p}/lib/cups/filter/rastertoqvgdi': ('file', 0o755),
        f'{p}/share/ppd/norvex/norvex-qvgdi.ppd': ('file', 0o644),
        f'{p}/share/man/man5/sane-norvex_qz58.5': ('file', 0o644),
        f'{p}/share/man/man8/rastertoqvgdi.8': ('file', 0o644),
    }
    development = {
        f'{p}/include/{CFG["TRIPLET"]}/Pixmend.h': ('file', 0o644),
        f'{lib}/pkgconfig/Pixmend.pc': ('file', 0o644),
        f'{priv}/libPixmend.so': ('link', CFG['PIXMEND']),
    }
    if component == 'runtime':
        return runtime
    if component == 'development':
        return development
    return {**runtime, **development}


def files_of(t):
    return {k: v for k, v in t.items() if v[0] != 'dir'}


class Scratch(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix='qv-install-')
        self.addCleanup(shutil.rmtree, self.root, True)

    def stage(self, name):
        return os.path.join(self.root, name)


class Layout(Scratch):
    def test_every_path_mode_and_link(self):
        cases = [
            # (what, prefix given when installing, prefix in effect)
            ('configured prefix', None, CFG['PREFIX']),
            ('prefix /usr', '/usr', '/usr'),
            ('prefix /usr with a trailing slash', '/usr/', '/usr'),
            ('prefix under /opt', '/opt/norvex', '/opt/norvex'),
        ]
        for what, given, prefix in cases:
            with self.subTest(what):
                dest = self.stage(what.replace(' ', '_').replace('/', '_'))
                r = install(dest, given)
                self.assertEqual(r.returncode, 0, r.stderr)
                t = tree(dest)
                self.assertEqual(files_of(t), expected(prefix))
                # The links resolve once installed (outside the stage).
                for rel, (kind, target) in t.items():
                    if kind == 'link':
                        real = os.path.normpath(os.path.join('/', os.path.dirname(rel), target))
                        staged = os.path.join(dest, real.lstrip('/'))
                        self.assertTrue(os.path.exists(staged) or real == CFG['LIBJPEG'], rel)
                # The settings folder is where SANE reads it for this prefix.
                etc = [k for k in t if k.endswith('dll.d/norvex_qz58')]
                want = 'etc/sane.d' if prefix == '/usr' else prefix.strip('/') + '/etc/sane.d'
                self.assertEqual(etc, [want + '/dll.d/norvex_qz58'])
                self.assertEqual(read(os.path.join(dest, etc[0])), 'norvex_qz58\n')

    def test_relative_destdir(self):
        # As typed by hand: "DESTDIR=stage cmake --install build --prefix /usr".
        r = install('stage', '/usr', cwd=self.root)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(files_of(tree(self.stage('stage'))), expected('/usr'))

    def test_components(self):
        whole = self.stage('whole')
        self.assertEqual(install(whole, '/usr').returncode, 0)
        parts = {}
        for component in ('runtime', 'development'):
            with self.subTest(component):
                dest = self.stage(component)
                r = install(dest, '/usr', component)
                self.assertEqual(r.returncode, 0, r.stderr)
                parts[component] = files_of(tree(dest))
                self.assertEqual(parts[component], expected('/usr', component))
        # No development link in the runtime component; together they make the whole install.
        self.assertFalse([k for k in parts['runtime'] if k.endswith('.so') and 'libjpeg' not in k])
        self.assertEqual({**parts['runtime'], **parts['development']}, files_of(tree(whole)))

    def test_udev_rule(self):
        dest = self.stage('udev')
        self.assertEqual(install(dest, '/usr', 'runtime').returncode, 0)
        text = read(os.path.join(dest, 'usr/lib/udev/rules.d/55-norvex-qz58.rules'))
        vid = '%04x' % int(CFG['VID'], 16)
        pid = '%04x' % int(CFG['PID'], 16)
        match = [l for l in text.splitlines() if 'ATTR{idVendor}' in l]
        self.assertEqual(match, [f'ATTR{{idVendor}}=="{vid}", ATTR{{idProduct}}=="{pid}", MODE="0664", '
                                 'GROUP="scanner", ENV{libsane_matched}="yes"'])
        # Every jump lands on the rule file's own label.
        labels = {l.split('"')[1] for l in text.splitlines() if l.startswith('LABEL=')}
        gotos = {l.split('GOTO="')[1].split('"')[0] for l in text.splitlines() if 'GOTO=' in l}
        self.assertEqual(gotos, labels)


class Failures(Scratch):
    """An install that cannot make a file or a link ends with a non-zero status."""

    def test_place_taken(self):
        lib = f'usr/lib/{CFG["TRIPLET"]}'
        cases = [
            # (what, component, folder made where the install puts a link or file)
            ('libjpeg link', 'runtime', f'{lib}/{PRIVATE}/libjpeg-turbo.so'),
            ('development link', 'development', f'{lib}/{PRIVATE}/libPixmend.so'),
            ('pkg-config file', 'development', f'{lib}/pkgconfig/Pixmend.pc'),
            ('dll.d entry', 'runtime', 'etc/sane.d/dll.d/norvex_qz58'),
            ('driver library', 'runtime', f'{lib}/{PRIVATE}/{CFG["DRIVER"]}'),
            ('udev rule', 'runtime', 'usr/lib/udev/rules.d/55-norvex-qz58.rules'),
            ('whole install, libjpeg link', None, f'{lib}/{PRIVATE}/libjpeg-turbo.so'),
        ]
        for what, component, taken in cases:
            with self.subTest(what):
                dest = self.stage(what.replace(' ', '_').replace(',', ''))
                os.makedirs(os.path.join(dest, taken, 'occupant'))
                r = install(dest, '/usr', component)
                self.assertNotEqual(r.returncode, 0, r.stdout)
                self.assertIn(os.path.join(dest, taken), r.stderr.replace('\n  ', ''))


class Development(Scratch):
    def test_pkg_config_and_a_c_program(self):
        dest = self.stage('dev')
        self.assertEqual(install(dest, '/usr').returncode, 0)
        lib = f'/usr/lib/{CFG["TRIPLET"]}'
        env = dict(os.environ, PKG_CONFIG_SYSROOT_DIR=dest, PKG_CONFIG_LIBDIR=dest + lib + '/pkgconfig',
                   PKG_CONFIG_PATH='')
        r = run(['pkg-config', '--cflags', '--libs', 'Pixmend'], env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        flags = r.stdout.split()
        priv = f'{lib}/{PRIVATE}'
        self.assertEqual(flags, [f'-I{dest}/usr/include/{CFG["TRIPLET"]}', f'-L{dest}{priv}',
                                 f'-Wl,-rpath,{dest}{priv}', '-lPixmend'])
        # Without the sysroot the file names the installed folders.
        plain = dict(env)
        del plain['PKG_CONFIG_SYSROOT_DIR']
        for var, want in (('libdir', priv), ('includedir', f'/usr/include/{CFG["TRIPLET"]}')):
            r = run(['pkg-config', f'--variable={var}', 'Pixmend'], env=plain)
            self.assertEqual(r.stdout.strip(), want)
        r = run(['pkg-config', '--modversion', 'Pixmend'], env=env)
        self.assertEqual(r.stdout.strip(), CFG['VERSION'])

        src = os.path.join(self.root, 'client.c')
        with open(src, 'w') as f:
            f.write('#include <stdio.h>\n#include <Pixmend.h>\n'
                    'int main(void) {\n'
                    '  char v[64] = {0};\n'
                    '  long n = GetPixmendVersion(sizeof v - 1, v);\n'
                    '  printf("%zu %ld %s\\n", sizeof(NIDATA), n, v);\n'
                    '  return n > 0 ? 0 : 1;\n'
                    '}\n')
        exe = os.path.join(self.root, 'client')
        r = run([CFG['CC'], '-std=c11', '-Wall', '-Werror', src, '-o', exe] + flags)
        self.assertEqual(r.returncode, 0, r.stderr)
        r = run([exe], env=dict(os.environ, LD_LIBRARY_PATH=dest + priv))
        self.assertEqual(r.returncode, 0, r.stderr)
        size, count, version = r.stdout.split()
        self.assertEqual(size, '269')
        self.assertEqual(int(count), len(version))
        # The program found the staged library, not some other copy.
        r = run(['ldd', exe], env=dict(os.environ, LD_LIBRARY_PATH=dest + priv))
        self.assertIn(f'{dest}{priv}/{CFG["PIXMEND"]}', r.stdout)


class ScanImage(Scratch):
    def test_lists_the_emulated_scanner(self):
        dest = self.stage('sane')
        self.assertEqual(install(dest, '/usr', 'runtime').returncode, 0)
        home = os.path.join(self.root, 'home')
        os.makedirs(home)
        scenario = os.path.join(self.root, 'net.scn')
        with open(scenario, 'w') as f:
            f.write('serial NET01\nvendor NORVEX\nmodel QZ58\ninquiry 57 0x50\n')
        port = os.path.join(self.root, 'port')
        emu = subprocess.Popen([CFG['EMULATOR'], '--scenario', scenario, '--home', home, '--port-file', port,
                                '--idle-timeout', '60'], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(emu.wait)
        self.addCleanup(emu.send_signal, signal.SIGTERM)
        for _ in range(500):
            if os.path.exists(port):
                break
            time.sleep(0.01)
        self.assertTrue(os.path.exists(port))
        # Nothing but the staged settings folder and library folder.
        env = {'PATH': '/usr/bin:/bin', 'HOME': home, 'SANE_CONFIG_DIR': dest + '/etc/sane.d',
               'LD_LIBRARY_PATH': f'{dest}/usr/lib/{CFG["TRIPLET"]}/sane'}
        r = run([CFG['SCANIMAGE'], '-L'], env=env, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        name = 'netscan:%04X:%04X' % (int(CFG['VID'], 16), int(CFG['PID'], 16))
        self.assertEqual(r.stdout.splitlines(),
                         [f"device `norvex_qz58:{name}' is a NORVEX QZ58 Document Scanner"])


def cache_value(build, name):
    for line in read(os.path.join(build, 'CMakeCache.txt')).splitlines():
        if line.startswith(name + ':'):
            return line.split('=', 1)[1]
    return ''


class I386(Scratch):
    """The i386 tree's install script, run with stand-in files for what it would build:
    everything goes to the i386 multiarch folders, nothing overlaps the x86-64 install."""

    def test_multiarch_layout(self):
        needs = ['/usr/bin/qemu-i386', '/usr/src/googletest/CMakeLists.txt', '/usr/lib/i386-linux-gnu/libusb-0.1.so.4']
        missing = [n for n in needs if not os.path.exists(n)]
        if missing:
            self.skipTest('no i386 tool chain: ' + ', '.join(missing))
        build = self.stage('build-i386')
        r = run([CFG['CMAKE'], '-S', CFG['SOURCE'], '-B', build, '-G', 'Ninja',
                 '-DCMAKE_TOOLCHAIN_FILE=' + os.path.join(CFG['SOURCE'], 'cmake/i386.cmake'),
                 '-DQV_HOST_BUILD_DIR=' + CFG['BUILD'], '-DBUILD_TESTING=OFF'], timeout=600)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        script = read(os.path.join(build, 'cmake_install.cmake'))
        built = set(re.findall(r'FILES "(' + re.escape(build) + r'/[^"]+)"', script))
        self.assertTrue(built)
        for path in built:
            with open(path, 'a'):
                pass
        triplet = 'i386-linux-gnu'
        priv = f'usr/lib/{triplet}/{PRIVATE}'
        pixmend = CFG['PIXMEND'].replace('_x64_', '_x86_')
        libjpeg = cache_value(build, 'PIXMEND_LIBJPEG62')
        runtime = {
            f'{priv}/{pixmend}': ('file', 0o644),
            f'{priv}/{cache_value(build, "QVDRV_FILE_NAME")}': ('file', 0o644),
            f'{priv}/MRDAllDatabase': ('file', 0o644),
        }
        if libjpeg:
            runtime[f'{priv}/libjpeg-turbo.so'] = ('link', os.path.relpath(libjpeg, '/' + priv))
        development = {
            f'usr/include/{triplet}/Pixmend.h': ('file', 0o644),
            f'usr/lib/{triplet}/pkgconfig/Pixmend.pc': ('file', 0o644),
            f'{priv}/libPixmend.so': ('link', pixmend),
        }
        whole = {**runtime, **development}
        cases = [('i386', runtime), ('i386-development', development), (None, whole)]
        for component, want in cases:
            with self.subTest(component or 'whole'):
                dest = self.stage('i386-' + (component or 'whole'))
                args = [CFG['CMAKE'], '--install', build, '--prefix', '/usr']
                if component:
                    args += ['--component', component]
                r = run(args, env=dict(os.environ, DESTDIR=dest))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(files_of(tree(dest)), want)
        self.assertFalse(set(whole) & set(expected('/usr')))
        r = run(['pkg-config', '--variable=libdir', 'Pixmend'],
                env=dict(os.environ, PKG_CONFIG_LIBDIR=f'{dest}/usr/lib/{triplet}/pkgconfig', PKG_CONFIG_PATH=''))
        self.assertEqual(r.stdout.strip(), '/' + priv)


if __name__ == '__main__':
    CFG['BUILD'] = sys.argv[1]
    for arg in sys.argv[2:]:
        key, _, value = arg.partition('=')
        CFG[key] = value
    unittest.main(argv=[sys.argv[0], '-v'])
