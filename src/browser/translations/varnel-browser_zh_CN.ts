<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>BrowserDialogs</name>
    <message>
        <source>Open Compound Files</source>
        <translation>打开复合文档</translation>
    </message>
    <message>
        <source>Compound files (*.db *.doc *.xls *.ppt *.msg *.msi);;All files (*)</source>
        <translation>复合文档 (*.db *.doc *.xls *.ppt *.msg *.msi);;所有文件 (*)</translation>
    </message>
    <message>
        <source>Export Stream</source>
        <translation>导出数据流</translation>
    </message>
    <message>
        <source>Export Into Folder</source>
        <translation>导出到文件夹</translation>
    </message>
    <message>
        <source>Go to Offset</source>
        <translation>转到偏移</translation>
    </message>
    <message>
        <source>Hexadecimal</source>
        <translation>十六进制</translation>
    </message>
    <message>
        <source>Decimal</source>
        <translation>十进制</translation>
    </message>
    <message>
        <source>&amp;Offset:</source>
        <translation>偏移(&amp;O)：</translation>
    </message>
    <message>
        <source>&amp;Read as:</source>
        <translation>按此读取(&amp;R)：</translation>
    </message>
    <message>
        <source>Open in Image or Archive</source>
        <translation>在磁盘映像或压缩包中打开</translation>
    </message>
    <message>
        <source>Disk images and archives (*.dd *.img *.raw *.001 *.E01 *.vhd *.vmdk *.iso *.zip *.tar *.tgz *.gz *.bz2 *.xz *.7z *.cab);;All files (*)</source>
        <translation>磁盘映像和压缩包 (*.dd *.img *.raw *.001 *.E01 *.vhd *.vmdk *.iso *.zip *.tar *.tgz *.gz *.bz2 *.xz *.7z *.cab);;所有文件 (*)</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Varnel Database Browser</source>
        <translation>Varnel 数据库浏览</translation>
    </message>
    <message>
        <source>Shows the storages and streams of compound files and exports them.</source>
        <translation>显示复合文档中的存储和数据流，并可将其导出。</translation>
    </message>
    <message>
        <source>Open the files named inside this disk image, evidence file or archive (read-only); without names, choose them from a list.</source>
        <translation>打开此磁盘映像、取证文件或压缩包中指定的文件（只读）；未指定文件时，从列表中选择。</translation>
    </message>
    <message>
        <source>The partition whose file system holds them, where the image has several.</source>
        <translation>映像含有多个分区时，文件所在文件系统的分区号。</translation>
    </message>
    <message>
        <source>The file with this inode number (a deleted file) in place of a path.</source>
        <translation>以此 inode 号（已删除的文件）代替路径指定文件。</translation>
    </message>
    <message>
        <source>Compound files to open; with --image, their paths inside the image.</source>
        <translation>要打开的复合文档；使用 --image 时为其在映像中的路径。</translation>
    </message>
</context>
<context>
    <name>varnel::browser::BrowserModel</name>
    <message numerus="yes">
        <source>%n entries that no storage lists</source>
        <translation>
            <numerusform>%n 个不属于任何存储的条目</numerusform>
        </translation>
    </message>
    <message>
        <source>Orphaned entries</source>
        <translation>孤立条目</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>名称</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>大小</translation>
    </message>
    <message>
        <source>Modified</source>
        <translation>修改时间</translation>
    </message>
    <message>
        <source>CLSID</source>
        <translation>CLSID</translation>
    </message>
    <message>
        <source>Problem</source>
        <translation>问题</translation>
    </message>
    <message>
        <source>%1: the full check did not finish; the marks show what the directory says</source>
        <translation>%1：完整检查未能完成；标记仅反映目录中的信息</translation>
    </message>
    <message>
        <source>%1: checked, no damage found</source>
        <translation>%1：检查完毕，未发现损坏</translation>
    </message>
    <message>
        <source>%1: checked: %2, %3</source>
        <translation>%1：检查完毕：%2，%3</translation>
    </message>
    <message numerus="yes">
        <source>%n damaged element(s)</source>
        <translation>
            <numerusform>%n 个元素已损坏</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n orphaned entries</source>
        <translation>
            <numerusform>%n 个孤立条目</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n orphaned streams (%1 bytes) were not exported; --recover saves them</source>
        <translation>
            <numerusform>有 %n 个孤立数据流（%1 字节）未导出；用 varnel-cli export --recover 可以保存</numerusform>
        </translation>
    </message>
    <message>
        <source>%1: deleted (recovered)</source>
        <translation>%1：已删除（已恢复）</translation>
    </message>
</context>
<context>
    <name>varnel::browser::BrowserWindow</name>
    <message>
        <source>Varnel Database Browser</source>
        <translation>Varnel 数据库浏览</translation>
    </message>
    <message>
        <source>Find by name (Ctrl+F)</source>
        <translation>按名称查找 (Ctrl+F)</translation>
    </message>
    <message>
        <source>How the text column decodes the bytes</source>
        <translation>文本栏解码字节的方式</translation>
    </message>
    <message>
        <source>Text:</source>
        <translation>文本：</translation>
    </message>
    <message>
        <source>Open a compound file with Ctrl+O, or drop files here.</source>
        <translation>按 Ctrl+O 打开复合文档，或把文件拖放到这里。</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>文件(&amp;F)</translation>
    </message>
    <message>
        <source>&amp;Open...</source>
        <translation>打开(&amp;O)...</translation>
    </message>
    <message>
        <source>Open &amp;Recent</source>
        <translation>最近打开(&amp;R)</translation>
    </message>
    <message>
        <source>&amp;Close File</source>
        <translation>关闭文件(&amp;C)</translation>
    </message>
    <message>
        <source>&amp;Export Selection...</source>
        <translation>导出所选(&amp;E)...</translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation>退出(&amp;Q)</translation>
    </message>
    <message>
        <source>&amp;Edit</source>
        <translation>编辑(&amp;E)</translation>
    </message>
    <message>
        <source>&amp;Find by Name</source>
        <translation>按名称查找(&amp;F)</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>帮助(&amp;H)</translation>
    </message>
    <message>
        <source>&amp;About</source>
        <translation>关于(&amp;A)</translation>
    </message>
    <message>
        <source>&lt;p&gt;Varnel Database Browser %1&lt;/p&gt;&lt;p&gt;Shows the storages and streams of compound files, damaged ones included, and exports them. It never changes the files it opens.&lt;/p&gt;</source>
        <translation>&lt;p&gt;Varnel 数据库浏览 %1&lt;/p&gt;&lt;p&gt;显示复合文档（包括已损坏的文件）中的存储和数据流，并可将其导出。它从不修改所打开的文件。&lt;/p&gt;</translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) open</source>
        <translation>
            <numerusform>已打开 %n 个文件</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 is damaged: %2</source>
        <translation>%1 已损坏：%2</translation>
    </message>
    <message>
        <source>Cannot open:
%1</source>
        <translation>无法打开：
%1</translation>
    </message>
    <message>
        <source>Showing the names that contain &quot;%1&quot;</source>
        <translation>只显示名称包含“%1”的条目</translation>
    </message>
    <message>
        <source>Select a stream to see its bytes.</source>
        <translation>选择一个数据流以查看其字节。</translation>
    </message>
    <message>
        <source>%1: %2 bytes</source>
        <translation>%1：%2 字节</translation>
    </message>
    <message>
        <source>Damaged: %1. The first %2 bytes are shown.</source>
        <translation>已损坏：%1。只显示前 %2 个字节。</translation>
    </message>
    <message>
        <source>Select the streams and storages to export first.</source>
        <translation>请先选择要导出的数据流和存储。</translation>
    </message>
    <message>
        <source>Exporting to %1</source>
        <translation>正在导出到 %1</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>The export stopped: %1
%2.</source>
        <translation>导出中止：%1
%2。</translation>
    </message>
    <message numerus="yes">
        <source>... and %n more</source>
        <translation>
            <numerusform>……另有 %n 处</numerusform>
        </translation>
    </message>
    <message>
        <source>%1; these could not be read whole:
%2</source>
        <translation>%1；以下内容无法完整读出：
%2</translation>
    </message>
    <message>
        <source>Checking %1 for damage...</source>
        <translation>正在检查 %1 是否损坏……</translation>
    </message>
    <message>
        <source>Cancelling...</source>
        <translation>正在取消……</translation>
    </message>
    <message numerus="yes">
        <source>%n saved as NAME~N because the name was taken</source>
        <translation>
            <numerusform>%n 个因名称已被占用而另存为“名称~N”</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n saved with %XX because the target refuses characters of the name</source>
        <translation>
            <numerusform>%n 个因目标不接受名称中的字符而写作 %XX</numerusform>
        </translation>
    </message>
    <message>
        <source>&amp;Copy</source>
        <translation>复制(&amp;C)</translation>
    </message>
    <message>
        <source>Copy the selected bytes as the column shows them, or else the element&apos;s path</source>
        <translation>按所在栏的显示复制所选字节，未选字节时复制元素的路径</translation>
    </message>
    <message>
        <source>Copy Bytes as &amp;Hex</source>
        <translation>按十六进制复制字节(&amp;H)</translation>
    </message>
    <message>
        <source>Copy Bytes as &amp;Text</source>
        <translation>按文本复制字节(&amp;T)</translation>
    </message>
    <message>
        <source>Copy Element &amp;Path</source>
        <translation>复制元素路径(&amp;P)</translation>
    </message>
    <message>
        <source>&amp;Go to Offset...</source>
        <translation>转到偏移(&amp;G)...</translation>
    </message>
    <message>
        <source>Main Toolbar</source>
        <translation>主工具栏</translation>
    </message>
    <message>
        <source>Copied the path %1</source>
        <translation>已复制路径 %1</translation>
    </message>
    <message>
        <source>%1 bytes are selected: Copy takes at most %2; export the stream instead</source>
        <translation>已选 %1 个字节：复制最多只能复制 %2 个字节；请改为导出该数据流</translation>
    </message>
    <message numerus="yes">
        <source>Copied %n byte(s) as hex</source>
        <translation>
            <numerusform>已按十六进制复制 %n 个字节</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Copied %n byte(s) as text</source>
        <translation>
            <numerusform>已按文本复制 %n 个字节</numerusform>
        </translation>
    </message>
    <message>
        <source>Select a stream that holds bytes to go to an offset in it.</source>
        <translation>请先选择一个有内容的数据流，才能转到其中的偏移。</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is no hexadecimal offset in %2</source>
        <translation>“%1”不是 %2 中的十六进制偏移</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is no decimal offset in %2</source>
        <translation>“%1”不是 %2 中的十进制偏移</translation>
    </message>
    <message>
        <source>Offset %1 is beyond the end of %2: the bytes shown end at %3</source>
        <translation>偏移 %1 超出了 %2 的末尾：显示的字节止于 %3</translation>
    </message>
    <message>
        <source>%1 — Varnel Database Browser</source>
        <translation>%1 — Varnel 数据库浏览</translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) written to %1</source>
        <translation>
            <numerusform>已将 %n 个文件写入 %1</numerusform>
        </translation>
    </message>
    <message>
        <source>Export cancelled before %1 was finished</source>
        <translation>导出已取消，%1 未写完</translation>
    </message>
    <message>
        <source>Export cancelled: the unfinished file %1 was removed</source>
        <translation>导出已取消：未写完的文件 %1 已删除</translation>
    </message>
    <message numerus="yes">
        <source>Export cancelled: the unfinished file %2 was removed; the %n file(s) finished before stay in %1</source>
        <translation>
            <numerusform>导出已取消：未写完的文件 %2 已删除；此前写完的 %n 个文件保留在 %1 中</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Export cancelled: the %n file(s) finished before stay in %1</source>
        <translation>
            <numerusform>导出已取消：此前写完的 %n 个文件保留在 %1 中</numerusform>
        </translation>
    </message>
    <message>
        <source>Export cancelled: the unfinished file %2 was removed; nothing else was written to %1</source>
        <translation>导出已取消：未写完的文件 %2 已删除；%1 中没有写入其他内容</translation>
    </message>
    <message>
        <source>Export cancelled before anything was written to %1</source>
        <translation>导出已取消，%1 中尚未写入任何内容</translation>
    </message>
    <message>
        <source>the export had ended when it was cancelled, so every file is complete</source>
        <translation>取消时导出已经结束，所有文件都是完整的</translation>
    </message>
    <message>
        <source>Open in &amp;Image or Archive...</source>
        <translation>在映像或压缩包中打开(&amp;I)...</translation>
    </message>
    <message>
        <source>Open compound files inside a disk image, evidence file or archive, read-only</source>
        <translation>以只读方式打开磁盘映像、取证文件或压缩包中的复合文档</translation>
    </message>
    <message>
        <source>%1: deleted (recovered)</source>
        <translation>%1：已删除（已恢复）</translation>
    </message>
</context>
<context>
    <name>varnel::browser::ImageChooser</name>
    <message>
        <source>&amp;Stop</source>
        <translation>停止(&amp;S)</translation>
    </message>
    <message>
        <source>Open in Image or Archive</source>
        <translation>在磁盘映像或压缩包中打开</translation>
    </message>
    <message>
        <source>Choose the compound files to open in %1:</source>
        <translation>选择要在 %1 中打开的复合文档：</translation>
    </message>
    <message>
        <source>Opening %1...</source>
        <translation>正在打开 %1...</translation>
    </message>
    <message>
        <source>Stop reading the names; the files found so far stay listed</source>
        <translation>停止读取文件名；已找到的文件仍保留在列表中</translation>
    </message>
    <message>
        <source>Filter by path</source>
        <translation>按路径筛选</translation>
    </message>
    <message>
        <source>Partition</source>
        <translation>分区</translation>
    </message>
    <message>
        <source>Path</source>
        <translation>路径</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>大小</translation>
    </message>
    <message>
        <source>State</source>
        <translation>状态</translation>
    </message>
    <message>
        <source>allocated</source>
        <translation>已分配</translation>
    </message>
    <message>
        <source>deleted</source>
        <translation>已删除</translation>
    </message>
    <message>
        <source>Reading the names in %1: %2 so far</source>
        <translation>正在读取 %1 中的文件名：已读 %2 个</translation>
    </message>
    <message>
        <source>%1 cannot be opened.</source>
        <translation>无法打开 %1。</translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) in %1</source>
        <translation>
            <numerusform>%1 中有 %n 个文件</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Stopped: %n file(s) found in %1 so far</source>
        <translation>
            <numerusform>已停止：目前在 %1 中找到 %n 个文件</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) found in %1 before the walk broke off</source>
        <translation>
            <numerusform>读取中断前在 %1 中找到 %n 个文件</numerusform>
        </translation>
    </message>
</context>
</TS>
