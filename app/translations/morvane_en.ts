<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>CAboutDlg</name>
    <message>
        <source>Morvane 图标</source>
        <translation>Morvane icon</translation>
    </message>
    <message>
        <source>关闭此对话框</source>
        <translation>Closes this box</translation>
    </message>
</context>
<context>
    <name>CConfigDialog</name>
    <message>
        <source>在设备上显示雷达信号的频点</source>
        <translation>Shows the frequency of a radar signal on the device</translation>
    </message>
    <message>
        <source>设备以英里每小时而不是公里每小时显示速度</source>
        <translation>The device shows speeds in miles per hour instead of kilometres per hour</translation>
    </message>
    <message>
        <source>设备时钟的时区，-12 到 13</source>
        <translation>Time zone of the device&apos;s clock, -12 to 13</translation>
    </message>
    <message>
        <source>从几点起屏幕用白天的亮度，3 到 10</source>
        <translation>Hour from which the screen uses its day brightness, 3 to 10</translation>
    </message>
    <message>
        <source>到几点止屏幕用白天的亮度，15 到 23</source>
        <translation>Hour at which the screen stops using its day brightness, 15 to 23</translation>
    </message>
    <message>
        <source>把设置写入设备</source>
        <translation>Writes the settings into the device</translation>
    </message>
    <message>
        <source>不改设备的设置，关闭此对话框</source>
        <translation>Closes this dialog without changing the device&apos;s settings</translation>
    </message>
    <message>
        <source>设备的雷达频段和显示设置</source>
        <translation>The device&apos;s radar bands and display settings</translation>
    </message>
    <message>
        <source>勾选时设备对这个雷达频段报警</source>
        <translation>When ticked, the device warns of radar on this band</translation>
    </message>
</context>
<context>
    <name>CDialogProvince</name>
    <message>
        <source>勾选后写入该省的数据</source>
        <translation>Tick to write this province&apos;s data</translation>
    </message>
    <message>
        <source>数据放不下时，在地图上勾选要写入设备的省份</source>
        <translation>The data do not all fit: tick the provinces to write into the device on the map</translation>
    </message>
    <message>
        <source>按勾选的省份继续更新</source>
        <translation>Goes on with the update with the ticked provinces</translation>
    </message>
    <message>
        <source>取消全部勾选</source>
        <translation>Unticks every province</translation>
    </message>
</context>
<context>
    <name>CMorvaneDlg</name>
    <message>
        <source>更新并配置 GPS 测速设备</source>
        <translation>Updates and configures the GPS speed-camera device</translation>
    </message>
    <message>
        <source>Morvane 横幅</source>
        <translation>Morvane banner</translation>
    </message>
    <message>
        <source>夜色中的公路，路旁有测速摄像头、卫星和限速 60 的标志</source>
        <translation>A road at night with a speed camera, a satellite and a speed limit sign of 60</translation>
    </message>
    <message>
        <source>所选的更新文件或网络版本</source>
        <translation>The chosen package file or the version on the server</translation>
    </message>
    <message>
        <source>版本检查的结果，或所选文件的路径</source>
        <translation>The result of the version check, or the path of the chosen file</translation>
    </message>
    <message>
        <source>选择本地的更新文件（.dkv）</source>
        <translation>Chooses a package file (.dkv) on this computer</translation>
    </message>
    <message>
        <source>当前操作的进度</source>
        <translation>Progress of the running operation</translation>
    </message>
    <message>
        <source>修改设备的设置</source>
        <translation>Changes the device&apos;s settings</translation>
    </message>
    <message>
        <source>把数据、程序和引导程序写入设备</source>
        <translation>Writes the data, the program and the boot loader into the device</translation>
    </message>
    <message>
        <source>关闭本程序</source>
        <translation>Closes the program</translation>
    </message>
</context>
<context>
    <name>MessageBox</name>
    <message>
        <source>信息</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>问题</source>
        <translation>Question</translation>
    </message>
</context>
<context>
    <name>Morvane</name>
    <message>
        <source>数据更新服务</source>
        <extracomment>Caption of the main window (the device state follows it), and of questions and success messages</extracomment>
        <translation>Data Update Service</translation>
    </message>
    <message>
        <source>    正在连接...</source>
        <extracomment>Caption, after the window&apos;s name: a storage drive is asked to come up as the device</extracomment>
        <translation>    Connecting...</translation>
    </message>
    <message>
        <source>   连接成功！</source>
        <extracomment>Caption, after the window&apos;s name; &quot; 当前版本：&quot; and the data date follow</extracomment>
        <translation>   Connected!</translation>
    </message>
    <message>
        <source>   当前版本：</source>
        <extracomment>Caption: the device&apos;s data version (a date, 20240315) follows</extracomment>
        <translation>   Current version: </translation>
    </message>
    <message>
        <source>   未连接硬件！</source>
        <extracomment>Caption after the window&apos;s name, and a message box: no device</extracomment>
        <translation>   No device connected!</translation>
    </message>
    <message>
        <source>   无权访问硬件！请安装</source>
        <extracomment>Caption after the window&apos;s name: the device is there but may not be opened; the name of the udev rule file follows</extracomment>
        <translation>   No access to the device! Please install </translation>
    </message>
    <message>
        <source>更新文件</source>
        <extracomment>Group box around the status line and the open button</extracomment>
        <translation>Package file</translation>
    </message>
    <message>
        <source>更新进度</source>
        <extracomment>Group box around the progress bar; also the progress bar&apos;s name</extracomment>
        <translation>Progress</translation>
    </message>
    <message>
        <source>打开</source>
        <extracomment>Button: choose a package file</extracomment>
        <translation>Open</translation>
    </message>
    <message>
        <source>关闭</source>
        <extracomment>Button: end the program</extracomment>
        <translation>Close</translation>
    </message>
    <message>
        <source>配置</source>
        <extracomment>Button: the device&apos;s settings; also the first word of the settings dialog&apos;s caption</extracomment>
        <translation>Settings</translation>
    </message>
    <message>
        <source>更新</source>
        <extracomment>Button: write the package into the device</extracomment>
        <translation>Update</translation>
    </message>
    <message>
        <source>版本</source>
        <extracomment>Window menu item between the brand &quot;Corvella&quot; and the tool&apos;s version 425</extracomment>
        <translation> version </translation>
    </message>
    <message>
        <source>正在获取网络版本，请稍候...</source>
        <translation>Asking the server for its version, please wait...</translation>
    </message>
    <message>
        <source>网络版本号：</source>
        <extracomment>The version number on the server follows</extracomment>
        <translation>Version on the server: </translation>
    </message>
    <message>
        <source>获取版本失败！请使用本地文件更新！</source>
        <translation>Version check failed! Please update from a local file!</translation>
    </message>
    <message>
        <source>当前版本已经是最新，是否升级？</source>
        <translation>The device already has the newest version. Update anyway?</translation>
    </message>
    <message>
        <source>请选择正确的更新文件！</source>
        <translation>Please choose a valid package file!</translation>
    </message>
    <message>
        <source>没有找到升级文件！</source>
        <translation>No package file found!</translation>
    </message>
    <message>
        <source>更新失败！</source>
        <extracomment>A failed update; two blanks and a result code may follow</extracomment>
        <translation>Update failed!</translation>
    </message>
    <message>
        <source>数据已超过长度！</source>
        <translation>The data are too large for the device!</translation>
    </message>
    <message>
        <source>程序使用不压缩声音，但数据中没有找到！</source>
        <translation>The program needs uncompressed voice data, but the package has none!</translation>
    </message>
    <message>
        <source>更新成功！</source>
        <translation>Update complete!</translation>
    </message>
    <message>
        <source>设备忙，请稍后再试！</source>
        <translation>The device is busy, please try again later!</translation>
    </message>
    <message>
        <source>下载出错，请使用本地文件更新！</source>
        <extracomment>Progress bar and message box</extracomment>
        <translation>Download failed, please update from a local file!</translation>
    </message>
    <message>
        <source>正在更新</source>
        <translation>Updating</translation>
    </message>
    <message>
        <source>正在解压数据...</source>
        <translation>Unpacking the data...</translation>
    </message>
    <message>
        <source>已更新</source>
        <extracomment>Flash progress: &quot;已更新 37.50% 时间 3 秒&quot; (written 37.50 %, time 3 seconds)</extracomment>
        <translation>Written</translation>
    </message>
    <message>
        <source>Load 已更新</source>
        <extracomment>Flash progress of the server area dump: &quot;Load 已更新 100.00% 时间 0 秒&quot;</extracomment>
        <translation>Read</translation>
    </message>
    <message>
        <source>时间</source>
        <extracomment>Flash progress: the seconds since the start follow</extracomment>
        <translation>Time</translation>
    </message>
    <message>
        <source>秒</source>
        <extracomment>Seconds, after a number (flash and download progress)</extracomment>
        <translation>s</translation>
    </message>
    <message>
        <source>下载进度</source>
        <extracomment>Download progress: &quot;下载进度50.00% 速度128.00Kb/s 剩余时间8秒&quot;; the percentage (or the kilobytes received) follows at once</extracomment>
        <translation>Downloaded </translation>
    </message>
    <message>
        <source>速度</source>
        <extracomment>Download progress: the speed follows at once</extracomment>
        <translation>Speed </translation>
    </message>
    <message>
        <source>剩余时间</source>
        <extracomment>Download progress: the time left follows at once, as 1小时5分钟8秒</extracomment>
        <translation>Time left </translation>
    </message>
    <message>
        <source>小时</source>
        <extracomment>Hours, after a number; minutes or seconds follow</extracomment>
        <translation>h </translation>
    </message>
    <message>
        <source>分钟</source>
        <extracomment>Minutes, after a number; seconds follow</extracomment>
        <translation>min </translation>
    </message>
    <message>
        <source>out memory！</source>
        <extracomment>Server area dump: status on the progress bar</extracomment>
        <translation>out of memory! </translation>
    </message>
    <message>
        <source>read fail！</source>
        <translation>read failed! </translation>
    </message>
    <message>
        <source>open file fail！</source>
        <translation>cannot open the file! </translation>
    </message>
    <message>
        <source>省份选择</source>
        <extracomment>Caption of the province dialog and of its messages</extracomment>
        <translation>Choose Provinces</translation>
    </message>
    <message>
        <source>选择的省份数据已超过设备可保存大小。</source>
        <translation>The chosen provinces need more room than the device has.</translation>
    </message>
    <message>
        <source>至少需选择一个省数据！</source>
        <translation>Please choose at least one province!</translation>
    </message>
    <message>
        <source>分省数据包，最多可储存（%dK)数据，超过无法升级，请在地图上勾选。已勾选(%dK)。</source>
        <extracomment>The red line at the top of the province dialog: the room on the device and the ticked total, in kilobytes. Keep both %d in this order; the line is about 590 pixels wide</extracomment>
        <translation>Room for %dK of province data; tick provinces on the map within it. Ticked: %dK.</translation>
    </message>
    <message>
        <source>%dK</source>
        <extracomment>A province check box: the size of the province&apos;s data in kilobytes, right after the province&apos;s name</extracomment>
        <translation> %dK</translation>
    </message>
    <message>
        <source>清空</source>
        <extracomment>Button of the province dialog: untick every province</extracomment>
        <translation>Clear</translation>
    </message>
    <message>
        <source>确定</source>
        <extracomment>Button of the province, settings and about dialogs</extracomment>
        <translation>OK</translation>
    </message>
    <message>
        <source>北京</source>
        <translation>Beijing</translation>
    </message>
    <message>
        <source>上海</source>
        <translation>Shanghai</translation>
    </message>
    <message>
        <source>天津</source>
        <translation>Tianjin</translation>
    </message>
    <message>
        <source>重庆</source>
        <translation>Chongqing</translation>
    </message>
    <message>
        <source>黑龙江</source>
        <translation>Heilongjiang</translation>
    </message>
    <message>
        <source>吉林</source>
        <translation>Jilin</translation>
    </message>
    <message>
        <source>辽宁</source>
        <translation>Liaoning</translation>
    </message>
    <message>
        <source>内蒙古</source>
        <translation>Inner Mongolia</translation>
    </message>
    <message>
        <source>河北</source>
        <translation>Hebei</translation>
    </message>
    <message>
        <source>山西</source>
        <translation>Shanxi</translation>
    </message>
    <message>
        <source>陕西</source>
        <translation>Shaanxi</translation>
    </message>
    <message>
        <source>山东</source>
        <translation>Shandong</translation>
    </message>
    <message>
        <source>新疆</source>
        <translation>Xinjiang</translation>
    </message>
    <message>
        <source>西藏</source>
        <translation>Tibet</translation>
    </message>
    <message>
        <source>青海</source>
        <translation>Qinghai</translation>
    </message>
    <message>
        <source>甘肃</source>
        <translation>Gansu</translation>
    </message>
    <message>
        <source>宁夏</source>
        <translation>Ningxia</translation>
    </message>
    <message>
        <source>河南</source>
        <translation>Henan</translation>
    </message>
    <message>
        <source>江苏</source>
        <translation>Jiangsu</translation>
    </message>
    <message>
        <source>湖北</source>
        <translation>Hubei</translation>
    </message>
    <message>
        <source>浙江</source>
        <translation>Zhejiang</translation>
    </message>
    <message>
        <source>安徽</source>
        <translation>Anhui</translation>
    </message>
    <message>
        <source>福建</source>
        <translation>Fujian</translation>
    </message>
    <message>
        <source>江西</source>
        <translation>Jiangxi</translation>
    </message>
    <message>
        <source>湖南</source>
        <translation>Hunan</translation>
    </message>
    <message>
        <source>贵州</source>
        <translation>Guizhou</translation>
    </message>
    <message>
        <source>四川</source>
        <translation>Sichuan</translation>
    </message>
    <message>
        <source>广东</source>
        <translation>Guangdong</translation>
    </message>
    <message>
        <source>云南</source>
        <translation>Yunnan</translation>
    </message>
    <message>
        <source>广西</source>
        <translation>Guangxi</translation>
    </message>
    <message>
        <source>海南</source>
        <translation>Hainan</translation>
    </message>
    <message>
        <source>香港</source>
        <translation>Hong Kong</translation>
    </message>
    <message>
        <source>澳门</source>
        <translation>Macau</translation>
    </message>
    <message>
        <source>台湾</source>
        <translation>Taiwan</translation>
    </message>
    <message>
        <source>取消</source>
        <extracomment>Button of the settings dialog</extracomment>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>是否显示频点</source>
        <translation>Show the band frequency</translation>
    </message>
    <message>
        <source>速度单位英里每小时</source>
        <translation>Speed in miles per hour</translation>
    </message>
    <message>
        <source>时区</source>
        <extracomment>Label of the time zone box (-12 to 13)</extracomment>
        <translation>Time zone</translation>
    </message>
    <message>
        <source>白天亮度开始时间(3~10)</source>
        <translation>Day brightness from (3~10)</translation>
    </message>
    <message>
        <source>白天亮度结束时间(15~23)</source>
        <translation>Day brightness until (15~23)</translation>
    </message>
    <message>
        <source>     程序版本：</source>
        <extracomment>Settings dialog caption: &quot;配置&quot;, blanks, the board, &quot; Boot:&quot; and the boot version come first; the program version follows</extracomment>
        <translation>     Program version: </translation>
    </message>
    <message>
        <source>频段</source>
        <extracomment>A radar band check box: after the band&apos;s name (X, KU, K1, 雷射) and before its range in GHz, &quot;(10.480~10.720)&quot;</extracomment>
        <translation> band</translation>
    </message>
    <message>
        <source>雷射</source>
        <extracomment>The laser &quot;band&quot; of a radar detector, before &quot;频段&quot;</extracomment>
        <translation>Laser</translation>
    </message>
    <message>
        <source>配置成功！</source>
        <translation>Settings written!</translation>
    </message>
    <message>
        <source>配置失败！</source>
        <translation>Writing the settings failed!</translation>
    </message>
    <message>
        <source>请输入一个整数。</source>
        <translation>Please enter a whole number.</translation>
    </message>
    <message>
        <source>请输入一个介于%d和%d之间的整数。</source>
        <extracomment>An hour or time zone outside its range; keep both %d in this order</extracomment>
        <translation>Please enter a whole number from %d to %d.</translation>
    </message>
    <message>
        <source>设备参数有误，无法配置！</source>
        <translation>The device&apos;s settings are damaged and cannot be edited!</translation>
    </message>
    <message>
        <source>请启动一次机器以初始化参数！</source>
        <extracomment>The device has never set up its settings; &quot; P[&quot;, its board name and &quot;]&quot; follow</extracomment>
        <translation>Please switch the device on once so that it sets up its settings!</translation>
    </message>
    <message>
        <source>需要更新的更新工具，请重新下载！！</source>
        <translation>This device needs a newer updater, please download it again!!</translation>
    </message>
    <message>
        <source>未正确连接一次雷达，将使用默认值，雷达配置有可能出错！确认配置？</source>
        <translation>The radar unit has never reported properly: default values will be used and the radar settings may be wrong! Go on?</translation>
    </message>
    <message>
        <source>关于 Morvane</source>
        <translation>About Morvane</translation>
    </message>
    <message>
        <source>Morvane，2.0 版</source>
        <translation>Morvane, version 2.0</translation>
    </message>
    <message>
        <source>版权所有 (C) 2024 Morvane 开发者</source>
        <translation>(C) 2024 the Morvane developers</translation>
    </message>
</context>
</TS>
