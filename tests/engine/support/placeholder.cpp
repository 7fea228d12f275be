namespace kelmora::test {}
