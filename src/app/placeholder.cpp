namespace kelmora::app {}
