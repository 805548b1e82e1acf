# throughput.gnuplot - the throughput of download, upload and their raw loops
# against the file size, from the table performance_report.py writes (columns: size
# in bytes, then MB/s of download, raw send, upload, raw receive). Called with
# datafile and output set: gnuplot -e "datafile='...'; output='...'" throughput.gnuplot
set terminal pngcairo size 900,560 font ",11"
set output output
set title "Simulated player: throughput against file size"
set xlabel "file size"
set ylabel "MB/s (10^6 bytes per second)"
set logscale x 2
set format x "%.0b%B"
set key top left
set grid
plot datafile using 1:2 with linespoints title "QMX560\\_Download", \
     datafile using 1:3 with linespoints title "raw QMX560\\_SendUSB loop", \
     datafile using 1:4 with linespoints title "QMX560\\_Upload", \
     datafile using 1:5 with linespoints title "raw QMX560\\_RecvUSB loop"
