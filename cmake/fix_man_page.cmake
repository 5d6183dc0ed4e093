# help2man copies the usage line into the synopsis without escaping the
# backslash of the "\P" argument, which roff would then swallow.
file(READ ${PAGE} text)
string(REPLACE "\\,\\P\\/" "\\,\\eP\\/" text "${text}")
file(WRITE ${PAGE} "${text}")
