# Every test of this program runs the slice coder, whose bands and rows run on
# the worker threads.
set(TARNENC_FOLDER_LABELS threads)
