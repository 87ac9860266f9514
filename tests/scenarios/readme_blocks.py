"""The README's shell blocks, as the README scenarios run them."""
import re


def section_block(readme, section, needle):
    """The lines of the first ```sh block in the README section named section that
    holds needle."""
    text = open(readme, encoding="utf-8").read()
    found = re.search(r"^## %s\n(.*?)(?=^## )" % re.escape(section), text, re.M | re.S)
    if not found:
        raise SystemExit("README: no %s section" % section)
    for block in re.findall(r"```sh\n(.*?)```", found.group(1), re.S):
        if needle in block:
            return [line for line in block.splitlines() if line.strip()]
    raise SystemExit("README: the %s section has no block with %s" % (section, needle))
