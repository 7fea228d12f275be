namespace kelmora::shell {}
