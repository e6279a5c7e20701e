# The application manifest of fileshelf.exe, from the resource script that
# windres makes of the program (argument 1): the one resource of type 24,
# its text whole and well formed, its assemblyIdentity of the version
# (argument 2), the execution level asInvoker, and the supported systems
# from Windows Vista to Windows 10 and 11. Ends with a message and status
# 1 otherwise.
import re, sys, xml.etree.ElementTree as tree
script = open(sys.argv[1], encoding="latin-1").read()
block = re.search(r'^1 24 [^\n]*\nBEGIN\n(.*?)\nEND', script, re.M | re.S)
if not block:
    sys.exit("no manifest resource")
text = "".join(re.findall(r'"((?:[^"]|"")*)"', block.group(1)))
text = text.replace('""', '"').replace("\\n", "\n")
asm = "{urn:schemas-microsoft-com:asm.v1}"
root = tree.fromstring(text)
identity = root.find(asm + "assemblyIdentity")
if identity is None or identity.get("version") != sys.argv[2]:
    sys.exit("the manifest's assemblyIdentity is not version " + sys.argv[2])
levels = [e.get("level") for e in root.iter()
          if e.tag.endswith("}requestedExecutionLevel")]
if levels != ["asInvoker"]:
    sys.exit("the manifest's execution level is %s, not asInvoker" % levels)
systems = [e.get("Id") for e in root.iter() if e.tag.endswith("}supportedOS")]
expected = ["{e2011457-1546-43c5-a5fe-008deee3d3f0}",  # Vista
            "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # 7
            "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # 8
            "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # 8.1
            "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"]  # 10 and 11
if systems != expected:
    sys.exit("the manifest's supportedOS entries are %s" % systems)
